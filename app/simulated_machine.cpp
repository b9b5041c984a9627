/*
 * Plugging builds a simulated USB headset and takes it through the kernel's add and start steps;
 * unplugging takes it out again. Both end by letting the audio engine settle, so endpoint lookups
 * that follow see the finished state. The path and endpoint getters depend on headset_ and return
 * an empty string while it is null.
 */
#include "app/simulated_machine.h"

#include "driver/wdm/filter_device.h"
#include "platform/winsim/kernel/io.h"
#include "platform/winsim/kernel/pnp.h"
#include "platform/winsim/usbaudio/usb_audio.h"
#include "protocol/control_protocol.h"
#include "protocol/nt_status.h"

namespace {

// A headset model the driver's hardware table knows, with a microphone on its own pin.
constexpr char16_t kHardwareId[] = u"USB\\VID_6F3D&PID_5E02&REV_0102";
constexpr char16_t kInstancePath[] = u"USB\\VID_6F3D&PID_5E02\\5&1A2B3C&0&2";
constexpr int kPumpIntervalMs = 10;

// "\??\..." as the kernel names a link, "\\?\..." as user mode does.
std::u16string win32Path(const std::u16string& kernelLink) {
  if (kernelLink.size() < 4) return {};
  return u"\\\\?\\" + kernelLink.substr(4);
}

}  // namespace

SimulatedMachine::SimulatedMachine() {
  driver_ = winsim::loadDriver(u"sonavex", sonavex::DriverEntry);
  transport_.setDescription(kInstancePath, kHeadsetName);
  desktop_.setVersion(10, 0);
  pump_.setInterval(kPumpIntervalMs);
  QObject::connect(&pump_, &QTimer::timeout, [this] { desktop_.pumpMessages(); });
  pump_.start();
}

SimulatedMachine::~SimulatedMachine() {
  pump_.stop();
  unplug();
}

bool SimulatedMachine::plug() {
  if (headset_) return true;
  winsim::UsbAudioConfig config;
  config.ranges = {winsim::UsbDataRange{8000, 96000, 16, 24, 2}};
  auto headset = std::make_unique<winsim::UsbAudioHeadset>(
      kInstancePath, std::vector<std::u16string>{kHardwareId}, config);
  // headset_ is still null here, so unplug() would return early; a refused add is therefore undone
  // directly.
  if (!quillon::NT_SUCCESS(system_.pnp().addDevice(driver_.get(), headset->physical()))) {
    system_.pnp().removeDevice(headset->physical());
    return false;
  }
  // Ownership moves before the start, so that unplug() can take down a device that was added but
  // failed to start.
  headset_ = std::move(headset);
  if (!quillon::NT_SUCCESS(system_.pnp().startDevice(headset_->physical()))) {
    unplug();
    return false;
  }
  engine_.settle();
  return true;
}

void SimulatedMachine::unplug() {
  if (!headset_) return;
  // The kernel calls use the headset's physical device, so the object is destroyed only after
  // both.
  system_.pnp().surpriseRemoveDevice(headset_->physical());
  system_.pnp().removeDevice(headset_->physical());
  headset_.reset();
  engine_.settle();
}

std::u16string SimulatedMachine::controlInterface() {
  if (!headset_) return {};
  const auto links =
      system_.pnp().interfaces(quillon::kControlInterfaceClass, headset_->physical());
  return links.empty() ? std::u16string() : win32Path(links[0]);
}

std::u16string SimulatedMachine::audioInterface() const {
  return headset_ ? win32Path(headset_->audioInterface()) : std::u16string();
}

std::u16string SimulatedMachine::renderEndpoint() const {
  return headset_ ? engine_.endpointId(audioInterface(), true) : std::u16string();
}

std::u16string SimulatedMachine::captureEndpoint() const {
  return headset_ ? engine_.endpointId(audioInterface(), false) : std::u16string();
}
