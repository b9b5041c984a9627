// A headset whose driver cores run in this process, with a QuillonDevice opened on its
// control interface: what the about box reads its driver version and controller name from.
#pragma once

#include <memory>
#include <string>

#include "devicelib/device_detector.h"
#include "devicelib/quillon_device.h"
#include "devicelib/win32/in_process_transport.h"
#include "platform/win32/win32_platform.h"

class InProcessHeadsetRig {
 public:
  explicit InProcessHeadsetRig(std::u16string name = u"Quillon Gaming Headset")
      : name_(std::move(name)),
        headset_(transport_.attach(u"USB\\VID_1234&PID_0001\\5&1A", name_)),
        instance_{name_.c_str()} {
    opened_ = device_.Open(headset_->path().c_str(), nullptr) == 0;
  }
  ~InProcessHeadsetRig() { device_.Close(); }
  InProcessHeadsetRig(const InProcessHeadsetRig&) = delete;
  InProcessHeadsetRig& operator=(const InProcessHeadsetRig&) = delete;

  bool opened() const { return opened_; }
  quillon::QuillonDevice* device() { return &device_; }
  quillon::DeviceInstance* instance() { return &instance_; }
  quillon::win32::Win32Api& api() { return api_; }

 private:
  quillon::WallClock clock_;
  quillon::win32::InProcessTransport transport_{clock_};
  quillon::win32::Win32Platform api_{transport_};
  std::u16string name_;
  std::shared_ptr<quillon::win32::InProcessHeadset> headset_;
  quillon::DeviceInstance instance_;
  quillon::QuillonDevice device_{api_};
  bool opened_ = false;
};
