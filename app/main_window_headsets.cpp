// mainWindow: following headsets as they come and go, binding the first one and reading its
// state into the panels, and letting it go again. The handles and objects themselves are the
// binding helpers' (main_window_binding.cpp).
#include <QCheckBox>

#include "app/bypass_button.h"
#include "app/left_panel.h"
#include "app/main_window.h"
#include "app/right_panel.h"
#include "app/style.h"
#include "app/top_panel.h"

using namespace quillon;
using namespace quillon::win32;

// ---- The detector's thread -----------------------------------------------------------------

void mainWindow::OnDeviceArrived(DeviceInstance* dev) { emit DeviceArrived(dev); }

void mainWindow::OnDeviceRemoved(DeviceInstance* dev) { emit DeviceRemoved(dev); }

bool mainWindow::OnDeviceHandleChanged(DeviceInstance* dev, HANDLE inUse, HANDLE replacement) {
  // The new control handle is opened here; the GUI thread swaps the objects and reads the
  // headset afresh through it.
  if (!openReplacement(dev, inUse, replacement)) return false;
  QMetaObject::invokeMethod(this, &mainWindow::adoptReplacementDevice, Qt::QueuedConnection);
  return true;
}

// ---- GUI thread ----------------------------------------------------------------------------

void mainWindow::ProcessDeviceArrived(DeviceInstance* dev) {
  if (closing_) return;
  devices_.append(dev);
  if (boundInstance_ != nullptr) return;  // the panel stays with the first headset
  bindRetries_ = 0;
  bindInstance(dev);
}

void mainWindow::ProcessDeviceRemoved(DeviceInstance* dev) {
  if (closing_) return;
  devices_.removeOne(dev);
  if (dev != boundInstance_) return;
  releaseDevice();
  rightPanel_->hideClipping();
  leftPanel_->enableVolumeControls(false);
  leftPanel_->enableMicControls(false);
  bindRetries_ = 0;
  if (!devices_.isEmpty()) bindInstance(devices_.first());
  if (!isBound()) {
    topPanel_->ClickMinimize();
    style::setSliderToolTipsEnabled(false);
    SetTrayActionsEnabled(false);
  }
}

void mainWindow::bindInstance(DeviceInstance* dev) {
  const HANDLE handle = openInstanceHandle(dev);
  if (handle != INVALID_HANDLE_VALUE && OpenDevice(handle)) {
    boundInstance_ = dev;
    return;
  }
  scheduleBindRetry();
}

void mainWindow::retryBinding() {
  if (closing_ || isBound() || devices_.isEmpty()) return;
  bindInstance(devices_.first());
}

bool mainWindow::OpenDevice(HANDLE handle) {
  if (!openControlInterface(handle)) return false;
  completeBinding();
  return true;
}

void mainWindow::completeBinding() {
  pl2Known_ = -1;
  openEndpoints(leftPanel_->micCheckBox()->isChecked());
  // A headset without endpoints still has the driver's features: its state is read and the
  // settings file applied to it all the same.
  ReadInitialState();
  // Loading first resets the sliders to the built-in profile; the headset hears only where
  // they end.
  holdBandWrites_ = true;
  const bool applied = LoadSettings();
  holdBandWrites_ = false;
  sendPanelStateToDevice(applied);
}

void mainWindow::ReadInitialState() {
  SetTrayActionsEnabled(true);
  updating_ = true;

  HumanWidget* display = rightPanel_->humanWidget();
  display->setSupportedTypes(supportedChannelCounts());
  display->selectByChannelCount(renderChannelCount());

  BOOL dolby = 0;
  if (device_->GetDolbyState(dolby) == 0) bypassButton_->setState(dolby != 0);
  SetLogoEnabled(bypassButton_->isChecked());

  updating_ = false;
  style::setSliderToolTipsEnabled(true);
  emit QuillonEventMaskChanged();
}

void mainWindow::adoptReplacementDevice() {
  if (adoptReplacement()) completeBinding();
}
