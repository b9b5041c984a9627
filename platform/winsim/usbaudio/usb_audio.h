// A model of the USB audio class driver: the function driver of a simulated headset. It
// plays stereo only, within configurable data ranges, and records what reaches it so tests can
// listen to the device side of the stack.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/winsim/kernel/io.h"
#include "platform/winsim/ks/ks.h"

namespace winsim {

struct UsbDataRange {
  ULONG minRate = 8000;
  ULONG maxRate = 48000;
  ULONG minBits = 16;
  ULONG maxBits = 16;
  ULONG maxChannels = 2;
};

// How the volume node describes its range in basic support.
enum class VolumeMembers {
  PerChannel,  // one stepped range per channel (member flag 0x2)
  Uniform,     // bounds pairs after the members header (member flag 0x1)
};

struct UsbAudioConfig {
  std::vector<UsbDataRange> ranges{UsbDataRange{}};
  ULONG nodeCount = 10;
  LONG supermixNode = 5;  // -1: none
  LONG volumeNode = 8;    // -1: none
  ULONG volumeChannels = 2;
  VolumeMembers members = VolumeMembers::PerChannel;
  LONG volumeMinimum = -0x2F0000;  // -47 dB
  LONG volumeMaximum = 0x60000;    // +6 dB
  ULONG volumeStep = 0x8000;       // 0.5 dB
};

// Pin ids of the model's filter.
constexpr ULONG kUsbRenderPin = 0;  // data flows in (from the stack to the device)
constexpr ULONG kUsbCapturePin = 1;

// Reference string of the model's audio interface (KSCATEGORY_AUDIO).
constexpr char16_t kUsbAudioReference[] = u"global";

// What one pin of the device received.
struct UsbPinRecord {
  WAVEFORMATEXTENSIBLE format{};  // as opened (plain formats in the first 18 bytes)
  std::vector<uint8_t> received;  // every byte written, in order
  size_t writes = 0;
  bool closed = false;
};

// One simulated headset: its physical device and the class driver's device on it.
class UsbAudioHeadset {
 public:
  UsbAudioHeadset(std::u16string instancePath, std::vector<std::u16string> hardwareIds,
                  UsbAudioConfig config = {});
  ~UsbAudioHeadset();
  UsbAudioHeadset(const UsbAudioHeadset&) = delete;
  UsbAudioHeadset& operator=(const UsbAudioHeadset&) = delete;

  DEVICE_OBJECT* physical() const { return physical_; }
  DEVICE_OBJECT* function() const { return function_; }
  // The audio interface path ("\??\...\global") once started.
  std::u16string audioInterface() const;

  // Records (thread-safe copies).
  std::vector<UsbPinRecord> pins() const;
  std::vector<LONG> volumeLevels() const;  // per channel, as set by clients
  std::vector<uint32_t> muteStates() const;  // per channel, on the volume node
  size_t volumeSets() const;
  size_t opensRefused() const;
  std::vector<ULONG> controlCodesSeen() const;  // every device-control code that arrived

  // While held, stream writes stay pending in the device until released.
  void holdWrites(bool hold);
  size_t heldWrites() const;
  void releaseWrites();

  struct State;

 private:
  std::unique_ptr<DRIVER_OBJECT> driver_;
  DEVICE_OBJECT* physical_ = nullptr;
  DEVICE_OBJECT* function_ = nullptr;
  std::shared_ptr<State> state_;
};

// Helpers that build what the audio stack sends: a pin-create name and property requests.
std::u16string pinCreateName(ULONG pinId, const WAVEFORMATEXTENSIBLE& format, bool extensible);
WAVEFORMATEXTENSIBLE pcmFormat(ULONG rate, uint16_t channels, uint16_t bits, uint32_t mask);

}  // namespace winsim
