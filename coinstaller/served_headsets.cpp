/*
 * Finds the headsets that answer on their control sockets, and reads or sets their speaker
 * configuration. waitForServed() polls served(), and the Headset entries it returns are then
 * handed to readHeadset() and setSpeakers(). Those two open the device again by its path, so a
 * headset that went away after being listed comes back as an error of the Open stage.
 */
#include "coinstaller/served_headsets.h"

#include <chrono>
#include <thread>

#include "coinstaller/setup_messages.h"
#include "devicelib/error_text.h"
#include "devicelib/quillon_device.h"
#include "devicelib/speaker_config.h"
#include "protocol/speaker_layouts.h"

namespace quillon::setup {

using win32::DWORD;

std::vector<Headset> HeadsetAccess::served() {
  std::vector<Headset> out;
  for (const win32::InterfaceInfo& info : transport_.presentInterfaces(kControlInterfaceClass)) {
    Headset headset{win32::pathFromUtf16(info.instanceId), win32::pathFromUtf16(info.path)};
    QuillonDevice device(api_);
    // A listed interface does not prove that anyone answers behind it, so only a device that opens
    // is kept.
    if (device.Open(info.path.c_str(), nullptr) == 0) out.push_back(std::move(headset));
  }
  return out;
}

std::vector<Headset> HeadsetAccess::waitForServed(int seconds) {
  // The steady clock keeps the wait right when the system time is changed. Even with 0 seconds one
  // lookup is made before giving up, and the result may then be empty.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  bool told = false;
  while (true) {
    std::vector<Headset> headsets = served();
    if (!headsets.empty() || std::chrono::steady_clock::now() >= deadline) return headsets;
    if (!told) {
      say("waiting up to " + std::to_string(seconds) + " s for sonavexd to serve a headset");
      told = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

bool readHeadset(HeadsetAccess& access, const Headset& headset, HeadsetState& state,
                 std::string& error) {
  state = {headset, std::nullopt, 0};
  QuillonDevice device(access.api());
  const std::u16string path = win32::pathToUtf16(headset.path);
  DWORD result = device.Open(path.c_str(), nullptr);
  if (result != 0) {
    error = "headset " + headset.name + ": " +
            DescribeDeviceError(result, DeviceErrorStage::Open, headset.path);
    return false;
  }
  _QuillonSupportedDataFormats* formats = nullptr;
  result = device.GetDataFormatRange(&formats);
  if (result == 0) {
    // The result holds its own copies, so the record can be freed at once. best may stay empty
    // although the function returns true, when the ranges are unusable.
    state.best = largestFormat(*formats);
    QuillonDevice::Free(formats);
    DWORD mask = 0;
    result = GetSpeakerConfig(device, mask);
    state.speakers = mask;
  }
  if (result != 0) {
    error = "headset " + headset.name + ": " +
            DescribeDeviceError(result, DeviceErrorStage::Request, headset.path);
  }
  return result == 0;
}

bool setSpeakers(HeadsetAccess& access, const Headset& headset, uint32_t mask,
                 std::string& error) {
  QuillonDevice device(access.api());
  const std::u16string path = win32::pathToUtf16(headset.path);
  DWORD result = device.Open(path.c_str(), nullptr);
  // Settled before result is reused for the request; later the code alone would not tell which
  // step failed.
  const DeviceErrorStage stage = result ? DeviceErrorStage::Open : DeviceErrorStage::Request;
  if (result == 0) result = SetSpeakerConfig(device, mask);
  if (result != 0) {
    error = "headset " + headset.name + ": " + DescribeDeviceError(result, stage, headset.path);
  }
  return result == 0;
}

// "7.1 (0x63F)".
std::string layoutName(uint32_t mask) {
  const SpeakerLayout* layout = speakerLayout(mask);
  return layout ? std::string(layout->label) + " (" + maskText(mask) + ")" : maskText(mask);
}

}  // namespace quillon::setup
