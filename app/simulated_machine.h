// The simulated Windows machine as a device platform: the filter driver loaded in the
// simulated kernel above a simulated USB headset, the desktop and the audio engine with the
// headset's endpoints. The endpoint layer's notifications reach the GUI thread through the
// desktop's message queue, which a timer on that thread empties. GUI thread only; one machine
// per process.
#pragma once

#include <QTimer>

#include <memory>
#include <string>

#include "app/device_platform.h"
#include "platform/winsim/kernel/system.h"
#include "platform/winsim/transport/winsim_transport.h"
#include "platform/winsim/user/audio_engine.h"
#include "platform/winsim/user/desktop.h"

namespace winsim {
struct DRIVER_OBJECT;
class UsbAudioHeadset;
}  // namespace winsim

class SimulatedMachine final : public DevicePlatform {
 public:
  static constexpr char16_t kHeadsetName[] = u"Quillon Gaming Headset";

  // The machine with the driver loaded and no headset plugged.
  SimulatedMachine();
  // Unplugs the headset first. Every handle the panel opened must be closed by then.
  ~SimulatedMachine() override;
  SimulatedMachine(const SimulatedMachine&) = delete;
  SimulatedMachine& operator=(const SimulatedMachine&) = delete;

  quillon::win32::Win32Api& api() override { return desktop_; }

  // Plugs the headset and waits until the audio engine has built its endpoints. False when
  // the kernel refused it.
  bool plug();
  // Unplugs it and waits until the engine has taken the endpoints away.
  void unplug();
  bool plugged() const { return headset_ != nullptr; }

  // Runs the desktop's queued messages for the calling thread now.
  void pumpMessages() { desktop_.pumpMessages(); }

  winsim::System& system() { return system_; }
  winsim::SimulatedDesktop& desktop() { return desktop_; }
  winsim::AudioEngine& engine() { return engine_; }
  // The headset's control interface and audio interface paths in their Win32 form, and its
  // render and capture endpoint IDs ("" unplugged).
  std::u16string controlInterface();
  std::u16string audioInterface() const;
  std::u16string renderEndpoint() const;
  std::u16string captureEndpoint() const;

 private:
  winsim::System system_;
  std::unique_ptr<winsim::DRIVER_OBJECT> driver_;
  std::unique_ptr<winsim::UsbAudioHeadset> headset_;
  quillon::win32::WinsimTransport transport_{system_};
  winsim::SimulatedDesktop desktop_{transport_};
  winsim::AudioEngine engine_{desktop_, system_};
  QTimer pump_;
};
