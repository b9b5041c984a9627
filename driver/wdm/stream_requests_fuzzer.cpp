// libFuzzer entry for what the audio stack sends the filter: pin opens with their data formats,
// kernel-streaming property requests, stream writes with their headers, resets and closes, on
// a simulated machine with one headset, plugged anew for every input. The input is a list of
// operations; see the switch below for each one's bytes.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "driver/wdm/filter_device.h"
#include "platform/winsim/kernel/io_manager.h"
#include "platform/winsim/kernel/pnp.h"
#include "platform/winsim/usbaudio/usb_audio.h"
#include "testing/fuzz_support.h"

namespace {

using namespace sonavex;

// The input, taken from the front; reads past its end give zeros.
struct Bytes {
  const uint8_t* at;
  size_t left;
  template <class T>
  T take() {
    T value{};
    const size_t n = std::min(sizeof value, left);
    std::memcpy(&value, at, n);
    at += n;
    left -= n;
    return value;
  }
  std::vector<uint8_t> take(size_t n) {
    n = std::min(n, left);
    std::vector<uint8_t> out(at, at + n);
    at += n;
    left -= n;
    return out;
  }
};

class Rig {
 public:
  Rig() {
    driver_ = loadDriver(u"sonavex", DriverEntry);
    headset_ = std::make_unique<UsbAudioHeadset>(
        u"USB\\VID_6F3D&PID_5E02\\5&1A2B3C&0&2",
        std::vector<std::u16string>{u"USB\\VID_6F3D&PID_5E02&REV_0102"});
    FUZZ_CHECK(NT_SUCCESS(sys_.pnp().addDevice(driver_.get(), headset_->physical())));
    FUZZ_CHECK(NT_SUCCESS(sys_.pnp().startDevice(headset_->physical())));
    FUZZ_CHECK(NT_SUCCESS(ioCreateFile(headset_->audioInterface(), &filter_)));
  }
  ~Rig() {
    sys_.pnp().surpriseRemoveDevice(headset_->physical());
    for (FILE_OBJECT* pin : pins_) ioCloseHandle(pin);
    ioCloseHandle(filter_);
    sys_.pnp().removeDevice(headset_->physical());
  }

  FilterDevice& filter() { return *FilterDevice::of(IoGetAttachedDevice(headset_->physical())); }
  UsbAudioHeadset& headset() { return *headset_; }
  // The filter handle for 0, else an open pin.
  FILE_OBJECT* target(uint8_t index) {
    return index == 0 || pins_.empty() ? filter_ : pins_[(index - 1) % pins_.size()];
  }

  // A pin open whose create name carries connect (the pin-connect record and data format).
  void open(const std::vector<uint8_t>& connect) {
    std::u16string name(KSSTRING_Pin);
    name.push_back(u'\\');
    const size_t at = name.size();
    name.resize(at + (connect.size() + 1) / 2);
    if (!connect.empty()) std::memcpy(name.data() + at, connect.data(), connect.size());
    const std::u16string sent = name;
    const size_t opensBefore = filter().core.streams.active.size();
    FILE_OBJECT* pin = nullptr;
    const NTSTATUS status = ioCreateFileOnDevice(filter_->DeviceObject, name, filter_, &pin);
    FUZZ_CHECK(std::u16string(view(pin ? pin->FileName : UNICODE_STRING{})) == (pin ? sent : u""));
    if (pin) pins_.push_back(pin);
    FUZZ_CHECK(NT_SUCCESS(status) == (pin != nullptr));
    FUZZ_CHECK(filter().core.streams.active.size() <= opensBefore + 1);
    // Whatever the caller asked for, the device is opened in stereo at most.
    for (const UsbPinRecord& record : headset_->pins()) FUZZ_CHECK(record.format.Format.nChannels <= 2);
  }

  void close(uint8_t index) {
    if (pins_.empty()) return;
    const size_t i = index % pins_.size();
    ioCloseHandle(pins_[i]);
    pins_.erase(pins_.begin() + long(i));
  }

  std::vector<FILE_OBJECT*>& pins() { return pins_; }

 private:
  System sys_;
  std::unique_ptr<DRIVER_OBJECT> driver_;
  std::unique_ptr<UsbAudioHeadset> headset_;
  FILE_OBJECT* filter_ = nullptr;
  std::vector<FILE_OBJECT*> pins_;
};

const GUID* const kSets[] = {&KSPROPSETID_Connection, &KSPROPSETID_Pin, &KSPROPSETID_Audio,
                             &KSPROPSETID_Topology};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Rig rig;
  Bytes in{data, size};
  for (int op = 0; op < 32 && in.left > 0; ++op) {
    switch (in.take<uint8_t>() % 5) {
      case 0: {  // open: u16 length, then the pin-connect record and data format
        rig.open(in.take(in.take<uint16_t>() % 512));
        break;
      }
      case 1: {  // property: target, set, u32 id, u32 flags, u16 request and data lengths, bytes
        FILE_OBJECT* file = rig.target(in.take<uint8_t>());
        const GUID* set = kSets[in.take<uint8_t>() % std::size(kSets)];
        const uint32_t id = in.take<uint32_t>() % 64, flags = in.take<uint32_t>();
        std::vector<uint8_t> request(in.take<uint16_t>() % 512);
        std::vector<uint8_t> buffer(in.take<uint16_t>() % 1024);
        const std::vector<uint8_t> extra = in.take(request.size() + buffer.size());
        if (!request.empty() && !extra.empty())
          std::memcpy(request.data(), extra.data(), std::min(request.size(), extra.size()));
        if (extra.size() > request.size())
          std::memcpy(buffer.data(), extra.data() + request.size(), extra.size() - request.size());
        if (request.size() >= sizeof(KSPROPERTY)) {
          KSPROPERTY property{*set, id, flags};
          std::memcpy(request.data(), &property, sizeof property);
        }
        ioDeviceControl(file, IOCTL_KS_PROPERTY, request.data(), ULONG(request.size()),
                        buffer.empty() ? nullptr : buffer.data(), ULONG(buffer.size()), KernelMode)
            ->wait();
        break;
      }
      case 2: {  // write: target, u16 header bytes, then the headers; data comes from the input
        FILE_OBJECT* file = rig.target(in.take<uint8_t>());
        std::vector<uint8_t> headers = in.take(in.take<uint16_t>() % 1024);
        // Each header walked by its Size points at a buffer holding its DataUsed bytes, as a
        // caller's headers do.
        std::vector<std::vector<uint8_t>> buffers;
        for (size_t at = 0; headers.size() - at >= sizeof(KSSTREAM_HEADER);) {
          KSSTREAM_HEADER h;
          std::memcpy(&h, headers.data() + at, sizeof h);
          h.DataUsed %= 8192;
          std::vector<uint8_t>& buffer = buffers.emplace_back(in.take(h.DataUsed));
          buffer.resize(h.DataUsed);
          h.Data = buffer.data();
          std::memcpy(headers.data() + at, &h, sizeof h);
          if (h.Size < sizeof h || h.Size > headers.size() - at) break;
          at += h.Size;
        }
        const std::vector<uint8_t> sent = headers;
        ioDeviceControl(file, IOCTL_KS_WRITE_STREAM, nullptr, 0,
                        headers.empty() ? nullptr : headers.data(), ULONG(headers.size()),
                        KernelMode)
            ->wait();
        // Whatever happened, the caller sees its headers as it sent them.
        FUZZ_CHECK(headers == sent);
        break;
      }
      case 3: {  // reset: target, u8 length, then the state
        FILE_OBJECT* file = rig.target(in.take<uint8_t>());
        std::vector<uint8_t> state = in.take(in.take<uint8_t>() % 10);
        ioDeviceControl(file, IOCTL_KS_RESET_STATE, state.empty() ? nullptr : state.data(),
                        ULONG(state.size()), nullptr, 0, KernelMode)
            ->wait();
        break;
      }
      case 4:  // close a pin
        rig.close(in.take<uint8_t>());
        break;
    }
    FUZZ_CHECK(rig.filter().core.streams.active.size() <= rig.pins().size());
  }
  return 0;
}
