// mainWindow's binding helpers: the detector, the bound headset's control interface and
// endpoints, the replacement handle and what the bound headset reports. The window's other
// files call these; they call nothing of those files, and touch no panel.
#include <algorithm>
#include <new>

#include "app/main_window.h"
#include "driver/dsp/correction_curve.h"

using namespace quillon;
using namespace quillon::win32;

void mainWindow::startDetector() {
  detector_ = DeviceDetector::Create(platform_);
  if (detector_) {
    const DeviceFilter filter{kDeviceFilterInterfaceClass, kControlInterfaceClass};
    detector_->RegisterListener(this, &filter, 1);
  }
  // The endpoint objects use COM on this thread.
  comEntered_ = currentWin32().CoInitializeEx(nullptr, COINIT_MULTITHREADED) >= 0;
}

HANDLE mainWindow::openInstanceHandle(DeviceInstance* dev) {
  if (detector_ == nullptr) return INVALID_HANDLE_VALUE;
  return detector_->OpenDeviceHandle(dev, GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                     FILE_FLAG_OVERLAPPED);
}

void mainWindow::scheduleBindRetry() {
  // A control interface can be announced a moment before it takes connections (a daemon
  // that has just put its socket in place): the first headset is tried again for a while.
  if (bindRetries_ < kBindRetries && !bindRetry_.isActive()) {
    bindRetry_.start(std::min(100 << bindRetries_, 2000));
    ++bindRetries_;
  }
}

bool mainWindow::openControlInterface(HANDLE handle) {
  device_ = new QuillonDevice(platform_);
  if (device_->Open(handle, this) != 0) {
    delete device_;
    device_ = nullptr;
    return false;
  }
  boundHandle_.store(handle);
  return true;
}

void mainWindow::openEndpoints(bool micFeedback) {
  WCHAR* path = nullptr;
  if (device_->GetAudioInterface(&path) != 0) return;
  endpoint_ = AudioDevice::Create(this, path, path);
  if (endpoint_ != nullptr) {
    endpoint_->Initialize();
    endpoint_->GetChannelCount(EndpointRender);
    endpoint_->EnableAudioInputFeedback(micFeedback ? 1 : 0);
  }
  QuillonDevice::FreeArray(path);
}

bool mainWindow::openReplacement(DeviceInstance* dev, HANDLE inUse, HANDLE replacement) {
  if (inUse == nullptr || boundHandle_.load() != inUse) return false;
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
  return true;
}

bool mainWindow::adoptReplacement() {
  QuillonDevice* device = nullptr;
  DeviceInstance* dev = nullptr;
  {
    std::lock_guard lock(replacementMutex_);
    std::swap(device, replacement_);
    dev = replacementInstance_;
  }
  if (device == nullptr) return false;
  if (closing_ || dev != boundInstance_) {
    delete device;
    return false;
  }
  releaseEndpoints();
  delete device_;
  device_ = device;
  return true;
}

void mainWindow::releaseEndpoints() {
  AudioDevice* endpoint = endpoint_;
  endpoint_ = nullptr;
  AudioDevice::Destroy(endpoint);
}

void mainWindow::releaseDevice() {
  releaseEndpoints();
  delete device_;
  device_ = nullptr;
  boundInstance_ = nullptr;
  boundHandle_.store(nullptr);
}

void mainWindow::dropReplacement() {
  std::lock_guard lock(replacementMutex_);
  delete replacement_;
  replacement_ = nullptr;
}

QList<int> mainWindow::supportedChannelCounts() {
  QList<int> channelCounts;
  _QuillonSupportedDataFormats* formats = nullptr;
  if (device_ != nullptr && device_->GetDataFormatRange(&formats) == 0 && formats != nullptr) {
    const uint32_t count = std::min<uint32_t>(formats->maskCount, kSupportedMaskCount);
    for (uint32_t i = 0; i < count; ++i) {
      const int channels = int(AudioDevice::GetMaskChannelsCount(formats->masks[i]));
      if (!channelCounts.contains(channels)) channelCounts.append(channels);
    }
  }
  QuillonDevice::Free(formats);
  return channelCounts;
}

int mainWindow::renderChannelCount() {
  if (endpoint_ == nullptr) return 0;
  DWORD mask = 0;
  if (endpoint_->GetSpeakerConfig(EndpointRender, &mask) < 0) return 0;
  return int(AudioDevice::GetMaskChannelsCount(mask));
}

int mainWindow::boundSampleRate() {
  int rate = 0;
  _QuillonSupportedDataFormats* formats = nullptr;
  if (device_ != nullptr && device_->GetDataFormatRange(&formats) == 0 && formats != nullptr) {
    rate = int(formats->maxSampleRate);
  }
  QuillonDevice::Free(formats);
  return quillon::correctionRate(rate);
}
