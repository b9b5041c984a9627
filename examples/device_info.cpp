// A program outside the suite that uses the device library: it finds the headsets sonavexd
// serves, opens one and prints its driver settings.
//   quillon-device-info          the first headset found
//   quillon-device-info SOCKET   the headset whose control socket that is
// Built against an installed suite:
//   g++ -std=c++20 device_info.cpp $(pkg-config --cflags --libs quillon-device)
#include <devicelib/device_detector.h>
#include <devicelib/error_text.h>
#include <devicelib/quillon_device.h>
#include <devicelib/speaker_config.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace {

using quillon::QuillonDevice;
using namespace quillon::win32;

// Encodes each UTF-16 unit on its own in one to three bytes, and gives an empty string for null.
// For U+00E9 the two-byte branch yields 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9.
std::string utf8(const char16_t* text) {
  std::string out;
  for (; text && *text; ++text) {
    const char16_t c = *text;
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::u16string utf16(const std::string& text) {
  return std::u16string(text.begin(), text.end());  // socket paths are ASCII
}

// Collects the headsets present when the listener is registered.
class Headsets final : public quillon::DeviceDetectorListener {
 public:
  void OnDeviceArrived(quillon::DeviceInstance* device) override {
    // The mutex guards the list and the flag, so the detector may call from another thread while
    // main waits.
    std::lock_guard lock(mutex_);
    found_.push_back(device);
  }
  void OnDeviceRemoved(quillon::DeviceInstance*) override {}
  bool OnDeviceHandleChanged(quillon::DeviceInstance*, HANDLE, HANDLE) override { return true; }
  void OnDeviceEnumerationComplete(unsigned int) override {
    std::lock_guard lock(mutex_);
    // Set under the lock, so the waiter cannot check the flag and then miss the wake-up.
    complete_ = true;
    changed_.notify_all();
  }
  std::vector<quillon::DeviceInstance*> waitForPresent() {
    std::unique_lock lock(mutex_);
    // Returns at once if enumeration completed before the wait began. With no headsets present,
    // completion still ends the wait and the list is empty.
    changed_.wait(lock, [this] { return complete_; });
    return found_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<quillon::DeviceInstance*> found_;
  bool complete_ = false;
};

// A failure in words: "quillon-device-info: reading the bands: the headset is gone (...)".
int failed(const char* what, DWORD error) {
  const std::string reason =
      quillon::DescribeDeviceError(error, quillon::DeviceErrorStage::Request);
  std::fprintf(stderr, "quillon-device-info: %s: %s\n", what, reason.c_str());
  return 1;
}

int openFailed(DWORD error, const std::string& socketPath) {
  const std::string reason =
      quillon::DescribeDeviceError(error, quillon::DeviceErrorStage::Open, socketPath);
  std::fprintf(stderr, "quillon-device-info: %s\n", reason.c_str());
  return 1;
}

// Returns the exit code for main. It stops at the first setting that cannot be read, so lines
// already printed stay on standard output.
int printSettings(QuillonDevice& device) {
  WCHAR* version = nullptr;
  // Zero means success. The error is declared in the condition so that the same value can go into
  // the message.
  if (DWORD e = device.GetDriverVersion(&version)) return failed("reading the driver version", e);
  std::printf("driver version: %s\n", utf8(version).c_str());
  // The library allocated the string, so it goes back through the library's own release call once
  // it has been converted and printed.
  QuillonDevice::FreeArray(version);

  BOOL eq = 0, surround = 0;
  LONG bands[quillon::kEqBandCount];
  if (DWORD e = device.GetEQState(eq)) return failed("reading the equalizer switch", e);
  if (DWORD e = device.GetEQBands(bands)) return failed("reading the equalizer bands", e);
  std::printf("equalizer: %s, bands", eq ? "on" : "off");
  for (LONG level : bands) std::printf(" %d", level);
  std::printf("\n");
  if (DWORD e = device.GetDolbyState(surround)) return failed("reading the surround switch", e);
  std::printf("virtual surround: %s\n", surround ? "on" : "off");
  DWORD speakers = 0;
  if (DWORD e = quillon::GetSpeakerConfig(device, speakers))
    return failed("reading the speaker configuration", e);
  std::printf("speakers: 0x%X\n", speakers);
  return 0;
}

}  // namespace

// Exits with 0 when the settings were printed, 1 on a failure and 2 on wrong usage.
int main(int argc, char** argv) {
  if (argc > 2) {
    std::fprintf(stderr, "usage: quillon-device-info [SOCKET]\n");
    return 2;
  }
  QuillonDevice device;  // sonavexd's sockets, with no platform set-up
  if (argc == 2) {
    const std::u16string path = utf16(argv[1]);
    // A named socket is opened directly, without creating a detector.
    if (DWORD e = device.Open(path.c_str(), nullptr)) return openFailed(e, argv[1]);
    return printSettings(device);
  }

  quillon::DeviceDetector* detector = quillon::DeviceDetector::Create();
  if (!detector) {
    std::fprintf(stderr, "quillon-device-info: cannot watch for headsets (out of memory)\n");
    return 1;
  }
  // Lives in main's scope, so it outlasts the detector, which is destroyed explicitly before main
  // returns.
  Headsets headsets;
  const quillon::DeviceFilter filter{quillon::kDeviceFilterInterfaceClass,
                                     quillon::kControlInterfaceClass};
  // Starts as failure, so the branches that only print a message need not set it. Only
  // printSettings can turn it into 0.
  int result = 1;
  if (DWORD e = detector->RegisterListener(&headsets, &filter, 1)) {
    // Registration failed, so no enumeration will complete and waitForPresent must not be called;
    // it would block.
    result = failed("looking for headsets", e);
  } else if (const auto present = headsets.waitForPresent(); present.empty()) {
    std::fprintf(stderr, "quillon-device-info: no headset is served; is sonavexd running?\n");
  } else {
    std::printf("headset: %s\n", utf8(present.front()->name).c_str());
    const HANDLE handle = detector->OpenDeviceHandle(present.front(), GENERIC_READ | GENERIC_WRITE,
                                                     0, nullptr, FILE_FLAG_OVERLAPPED);
    if (handle == INVALID_HANDLE_VALUE) {
      std::fprintf(stderr,
                   "quillon-device-info: the headset went away before it could be opened\n");
    } else if (DWORD e = device.Open(handle, nullptr)) {
      // The device was opened by handle here, so there is no socket path to name in the message.
      result = openFailed(e, {});
    } else {
      result = printSettings(device);
    }
    // The device is closed while the detector that supplied its handle still exists. The listener
    // is unregistered next, and the detector is destroyed last.
    device.Close();
    detector->UnregisterListener(&headsets);
  }
  quillon::DeviceDetector::Destroy(detector);
  return result;
}
