// A simulated machine with one headset under the filter, and the calls the audio stack and a
// control client make on it. For the kernel glue's tests.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "driver/wdm/filter_device.h"
#include "platform/winsim/kernel/io_manager.h"
#include "platform/winsim/kernel/pnp.h"
#include "platform/winsim/kernel/registry.h"
#include "platform/winsim/usbaudio/usb_audio.h"

namespace sonavex::testing {

// The default ID for a Machine. The whole-stack test expects the filter to choose the row with
// volume node 8 for it.
inline constexpr char16_t kRow3Id[] = u"USB\\VID_6F3D&PID_5E02&REV_0102";
inline constexpr char16_t kInstance[] = u"USB\\VID_6F3D&PID_5E02\\5&1A2B3C&0&2";

// Records keep their arrival order, which tests compare directly.
struct Records {
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> list;  // code, payload
};

// Parses event records back to back.
inline Records parseEvents(const uint8_t* data, size_t length) {
  Records r;
  // A record is a 16-byte header, with the code at offset 0 and the payload size at offset 4,
  // followed by the payload without padding. An 8-byte payload makes a 24-byte record, so the next
  // one starts at 24. A tail shorter than a header ends the loop.
  for (size_t at = 0; at + 16 <= length;) {
    uint32_t code, size;
    std::memcpy(&code, data + at, 4);
    std::memcpy(&size, data + at + 4, 4);
    r.list.push_back({code, std::vector<uint8_t>(data + at + 16, data + at + 16 + size)});
    at += 16 + size;
  }
  return r;
}

class Machine {
 public:
  explicit Machine(std::u16string hardwareId = kRow3Id, UsbAudioConfig config = {})
      : hardwareId_(std::move(hardwareId)), config_(std::move(config)) {
    // Members are constructed before this body runs, so the driver loads into a system that
    // already exists.
    driver = loadDriver(u"sonavex", DriverEntry);
  }
  ~Machine() {
    if (plugged) unplug();
  }

  // Plugs the headset: class driver, then the filter's add device, then start.
  NTSTATUS plug() {
    // The same instance path is used on each plug, and the whole-stack test relies on this to find
    // the saved volume after a restart.
    headset = std::make_unique<UsbAudioHeadset>(kInstance, std::vector<std::u16string>{hardwareId_},
                                                config_);
    NTSTATUS status = sys.pnp().addDevice(driver.get(), headset->physical());
    if (!NT_SUCCESS(status)) {
      // A refused add is undone here, and plugged stays false so that the destructor does not
      // remove the device again.
      sys.pnp().removeDevice(headset->physical());
      headset.reset();
      return status;
    }
    // Set before the start: a device that was added but failed to start still has to be removed.
    plugged = true;
    return sys.pnp().startDevice(headset->physical());
  }
  void unplug() {
    // Surprise removal comes first because it cancels waiting reads. The handles are closed next,
    // and only then is the device removed.
    sys.pnp().surpriseRemoveDevice(headset->physical());
    for (FILE_OBJECT* f : files) ioCloseHandle(f);
    files.clear();
    sys.pnp().removeDevice(headset->physical());
    plugged = false;
  }
  // Takes the top device of the stack above the headset, so it needs a plugged headset with the
  // filter attached on top.
  FilterDevice& filter() { return *FilterDevice::of(IoGetAttachedDevice(headset->physical())); }

  std::u16string controlPath() {
    auto links = sys.pnp().interfaces(quillon::kControlInterfaceClass, headset->physical());
    return links.empty() ? u"" : links[0];
  }
  FILE_OBJECT* openControl() {
    FILE_OBJECT* file = nullptr;
    EXPECT_EQ(ioCreateFile(controlPath(), &file), STATUS_SUCCESS);
    if (file) files.push_back(file);
    return file;
  }
  FILE_OBJECT* openFilter() {
    FILE_OBJECT* file = nullptr;
    EXPECT_EQ(ioCreateFile(headset->audioInterface(), &file), STATUS_SUCCESS);
    if (file) files.push_back(file);
    return file;
  }
  NTSTATUS openPin(FILE_OBJECT* filterFile, const std::u16string& name, FILE_OBJECT** pin) {
    *pin = nullptr;
    // The filter's file is passed as the related file. A failed open leaves the pin null, so
    // nothing is added to the list.
    const NTSTATUS status = ioCreateFileOnDevice(filterFile->DeviceObject, name, filterFile, pin);
    if (*pin) files.push_back(*pin);
    return status;
  }
  void close(FILE_OBJECT* file) {
    // Taken off the list first, or unplug would close the same handle again.
    files.erase(std::remove(files.begin(), files.end(), file), files.end());
    ioCloseHandle(file);
  }

  IO_STATUS_BLOCK control(FILE_OBJECT* file, ULONG code, const void* in, ULONG inLength,
                          void* out, ULONG outLength) {
    // Blocks until the request completes. A request meant to stay pending has to be sent with
    // ioDeviceControl directly.
    return ioDeviceControl(file, code, in, inLength, out, outLength)->wait();
  }
  IO_STATUS_BLOCK property(FILE_OBJECT* file, const void* request, ULONG requestLength, void* data,
                           ULONG dataLength) {
    return ioDeviceControl(file, IOCTL_KS_PROPERTY, request, requestLength, data, dataLength,
                           KernelMode)->wait();
  }
  // Writes one buffer to a stream; returns the status and the header as the client sees it.
  IO_STATUS_BLOCK write(FILE_OBJECT* pin, std::vector<uint8_t>& data, KSSTREAM_HEADER* header) {
    *header = KSSTREAM_HEADER{};
    header->Size = sizeof(KSSTREAM_HEADER);
    // The whole buffer is offered as both capacity and content. The driver's changes to DataUsed
    // land in the caller's header.
    header->FrameExtent = header->DataUsed = static_cast<ULONG>(data.size());
    header->Data = data.data();
    return ioDeviceControl(pin, IOCTL_KS_WRITE_STREAM, nullptr, 0, header, sizeof *header,
                           KernelMode)->wait();
  }
  // Learns the supermix node the way the audio stack does: by listing topology nodes.
  void learnTopology(FILE_OBJECT* filterFile) {
    KSPROPERTY nodes{KSPROPSETID_Topology, KSPROPERTY_TOPOLOGY_NODES, KSPROPERTY_TYPE_GET};
    // Room for the 8-byte list header and sixteen 16-byte node GUIDs, 264 bytes in all.
    std::vector<uint8_t> list(8 + 16 * 16);
    EXPECT_EQ(property(filterFile, &nodes, sizeof nodes, list.data(), static_cast<ULONG>(list.size())).Status,
              STATUS_SUCCESS);
  }
  std::u16string settingsKey() {
    return sys.pnp().hardwareKeyPath(headset->physical()) + u"\\Settings";
  }

  // Declared first and so destroyed last, after the headset and the driver object.
  System sys;
  std::unique_ptr<DRIVER_OBJECT> driver;
  std::unique_ptr<UsbAudioHeadset> headset;
  std::vector<FILE_OBJECT*> files;
  // Tells the destructor whether to unplug. A test that removes the device itself has to clear it.
  bool plugged = false;

 private:
  std::u16string hardwareId_;
  UsbAudioConfig config_;
};

}  // namespace sonavex::testing
