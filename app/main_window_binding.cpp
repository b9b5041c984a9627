// mainWindow: following headsets as they come and go, binding the first one (its control
// interface and its endpoints), reading its state and letting it go again.
#include <QCheckBox>

#include <algorithm>
#include <new>

#include "app/bypass_button.h"
#include "app/left_panel.h"
#include "app/main_window.h"
#include "app/right_panel.h"
#include "app/style.h"
#include "app/top_panel.h"

using namespace quillon;
using namespace quillon::win32;

void mainWindow::setUpBinding() {
  connect(this, &mainWindow::QuillonEventMaskChanged, this, &mainWindow::onQuillonEventMaskChange,
          Qt::QueuedConnection);
  connect(this, &mainWindow::QuillonEventEQBandChanged, this,
          &mainWindow::onQuillonEventEQBandChange, Qt::QueuedConnection);
  connect(this, &mainWindow::QuillonEventEQChanged, this, &mainWindow::onQuillonEventEQChange,
          Qt::QueuedConnection);
  connect(this, &mainWindow::QuillonEventDolbyChanged, this, &mainWindow::onQuillonEventDolbyChange,
          Qt::QueuedConnection);
  connect(this, &mainWindow::QuillonEventPL2Changed, this, &mainWindow::onQuillonEventPL2Change,
          Qt::QueuedConnection);
  connect(this, &mainWindow::QuillonEventSpeakerConfigChanged, this,
          &mainWindow::onQuillonEventSpeakerConfigChange, Qt::QueuedConnection);
  connect(this, &mainWindow::QuillonEventClipping, this, &mainWindow::onQuillonEventClipping,
          Qt::QueuedConnection);
  connect(this, &mainWindow::RestartMicFeedback, this, &mainWindow::onRestartMicFeedback,
          Qt::QueuedConnection);
  connect(this, &mainWindow::DeviceArrived, this, &mainWindow::ProcessDeviceArrived,
          Qt::QueuedConnection);
  connect(this, &mainWindow::DeviceRemoved, this, &mainWindow::ProcessDeviceRemoved,
          Qt::QueuedConnection);
  connect(this, &mainWindow::CloseWindow, this, &mainWindow::onCloseWindow, Qt::QueuedConnection);

  bindRetry_.setSingleShot(true);
  connect(&bindRetry_, &QTimer::timeout, this, &mainWindow::retryBinding);

  detector_ = DeviceDetector::Create(platform_);
  if (detector_) {
    const DeviceFilter filter{kDeviceFilterInterfaceClass, kControlInterfaceClass};
    detector_->RegisterListener(this, &filter, 1);
  }
  // The endpoint objects use COM on this thread.
  comEntered_ = currentWin32().CoInitializeEx(nullptr, COINIT_MULTITHREADED) >= 0;
}

// ---- The detector's thread -----------------------------------------------------------------

void mainWindow::OnDeviceArrived(DeviceInstance* dev) { emit DeviceArrived(dev); }

void mainWindow::OnDeviceRemoved(DeviceInstance* dev) { emit DeviceRemoved(dev); }

bool mainWindow::OnDeviceHandleChanged(DeviceInstance* dev, HANDLE inUse, HANDLE replacement) {
  if (inUse == nullptr || boundHandle_.load() != inUse) return false;
  // The new control handle is opened here; the GUI thread swaps the objects and reads the
  // headset afresh through it.
  auto* device = new (std::nothrow) QuillonDevice(platform_);
  if (device == nullptr) return false;
  if (device->Open(replacement, this) != 0) {
    delete device;
    return false;
  }
  boundHandle_.store(replacement);
  {
    std::lock_guard lock(replacementMutex_);
    delete replacement_;  // an earlier one the GUI thread has not taken yet
    replacement_ = device;
    replacementInstance_ = dev;
  }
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
  bindRetries_ = 0;
  if (!devices_.isEmpty()) bindInstance(devices_.first());
  if (!isBound()) {
    topPanel_->ClickMinimize();
    sliderToolTipsEnabled = false;
    SetTrayActionsEnabled(false);
  }
}

void mainWindow::bindInstance(DeviceInstance* dev) {
  if (detector_ == nullptr) return;
  const HANDLE handle = detector_->OpenDeviceHandle(dev, GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                                    FILE_FLAG_OVERLAPPED);
  if (handle != INVALID_HANDLE_VALUE && OpenDevice(handle)) {
    boundInstance_ = dev;
    return;
  }
  // A control interface can be announced a moment before it takes connections (a daemon
  // that has just put its socket in place): the first headset is tried again for a while.
  if (bindRetries_ < kBindRetries && !bindRetry_.isActive()) {
    bindRetry_.start(std::min(100 << bindRetries_, 2000));
    ++bindRetries_;
  }
}

void mainWindow::retryBinding() {
  if (closing_ || isBound() || devices_.isEmpty()) return;
  bindInstance(devices_.first());
}

bool mainWindow::OpenDevice(HANDLE handle) {
  device_ = new QuillonDevice(platform_);
  if (device_->Open(handle, this) != 0) {
    delete device_;
    device_ = nullptr;
    return false;
  }
  boundHandle_.store(handle);
  completeBinding();
  return true;
}

void mainWindow::completeBinding() {
  pl2Known_ = -1;
  WCHAR* path = nullptr;
  if (device_->GetAudioInterface(&path) == 0) {
    endpoint_ = AudioDevice::Create(this, path, path);
    if (endpoint_ != nullptr) {
      endpoint_->Initialize();
      endpoint_->GetChannelCount(EndpointRender);
      endpoint_->EnableAudioInputFeedback(leftPanel_->micCheckBox()->isChecked());
    }
    QuillonDevice::FreeArray(path);
  }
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

  QList<int> channelCounts;
  _QuillonSupportedDataFormats* formats = nullptr;
  if (device_->GetDataFormatRange(&formats) == 0 && formats != nullptr) {
    const uint32_t count = std::min<uint32_t>(formats->maskCount, kSupportedMaskCount);
    for (uint32_t i = 0; i < count; ++i) {
      const int channels = int(AudioDevice::GetMaskChannelsCount(formats->masks[i]));
      if (!channelCounts.contains(channels)) channelCounts.append(channels);
    }
  }
  QuillonDevice::Free(formats);
  HumanWidget* display = rightPanel_->humanWidget();
  display->setSupportedTypes(channelCounts);
  display->selectByChannelCount(renderChannelCount());

  BOOL dolby = 0;
  if (device_->GetDolbyState(dolby) == 0) bypassButton_->setState(dolby != 0);
  SetLogoEnabled(bypassButton_->isChecked());

  updating_ = false;
  sliderToolTipsEnabled = true;
  emit QuillonEventMaskChanged();
}

void mainWindow::releaseDevice() {
  AudioDevice* endpoint = endpoint_;
  endpoint_ = nullptr;
  AudioDevice::Destroy(endpoint);
  delete device_;
  device_ = nullptr;
  boundInstance_ = nullptr;
  boundHandle_.store(nullptr);
  rightPanel_->hideClipping();
  leftPanel_->enableVolumeControls(false);
  leftPanel_->enableMicControls(false);
}

void mainWindow::adoptReplacementDevice() {
  QuillonDevice* device = nullptr;
  DeviceInstance* dev = nullptr;
  {
    std::lock_guard lock(replacementMutex_);
    std::swap(device, replacement_);
    dev = replacementInstance_;
  }
  if (device == nullptr) return;
  if (closing_ || dev != boundInstance_) {
    delete device;
    return;
  }
  AudioDevice* endpoint = endpoint_;
  endpoint_ = nullptr;
  AudioDevice::Destroy(endpoint);
  delete device_;
  device_ = device;
  completeBinding();
}
