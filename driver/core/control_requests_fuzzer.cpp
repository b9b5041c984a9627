// libFuzzer entry for the request handler (clang only; see CMakeLists.txt). Input: u32 code,
// u16 input length, u16 output length, then the input bytes. State carries over between runs.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "driver/core/buffered_transfer.h"
#include "driver/core/control_requests.h"
#include "testing/fuzz_support.h"

namespace {

using namespace quillon;

struct Sink final : EventSink {
  void raiseEvent(uint32_t code, const void*, uint32_t size, Originator) override {
    static constexpr uint32_t kSizes[] = {8, 4, 8, 40, 4, 4, 28, 8, 4};
    FUZZ_CHECK(code < std::size(kSizes) && kSizes[code] == size);
  }
};

struct Links final : InterfaceLinkSource {
  NTSTATUS firstInterfaceLink(const GUID& interfaceClass, std::u16string& link) override {
    // Empty, short or long links by the class's first byte.
    link.assign((interfaceClass.Data1 & 0xFF) % 3 * 40, u'x');
    return STATUS_SUCCESS;
  }
};

struct Device {
  DriverSettings settings;
  StreamLists streams;
  Sink sink;
  Links links;
  ControlRequestHandler handler{settings, sink, streams, links};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Device device;
  if (size < 8) return 0;
  uint32_t code;
  uint16_t inputLength, outputLength;
  std::memcpy(&code, data, 4);
  std::memcpy(&inputLength, data + 4, 2);
  std::memcpy(&outputLength, data + 6, 2);
  // Mostly routed codes, so the fuzzer spends its time inside the handler.
  if (!(code & 0x80000000u))
    code = kFirstRoutedCode + code % (kLastRoutedCode - kFirstRoutedCode + 1);
  const std::vector<uint8_t> input(data + 8, data + 8 + std::min<size_t>(size - 8, inputLength));

  constexpr size_t kGuard = 32;
  std::vector<uint8_t> output(outputLength + kGuard, 0xA5);
  const TransferResult transfer = bufferedTransfer(
      device.handler, code, input, std::span<uint8_t>(output.data(), outputLength), &device);

  FUZZ_CHECK(transfer.copied <= outputLength);
  FUZZ_CHECK(!NT_ERROR(transfer.result.status) || transfer.copied == 0);
  for (size_t i = outputLength; i < output.size(); ++i) FUZZ_CHECK(output[i] == 0xA5);
  for (const auto& band : device.settings.eqBands)
    FUZZ_CHECK(band.load() >= kEqLevelMin && band.load() <= kEqLevelMax);
  return 0;
}
