// libFuzzer entry for the control socket's request framing: the bytes a client sends, cut into
// frames as the daemon cuts them.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "protocol/socket_frame.h"
#include "testing/fuzz_support.h"

namespace {

using namespace quillon;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> stream(data, size);
  while (true) {
    const ParsedRequest parsed = parseRequest(stream);
    if (parsed.result == ParsedRequest::Result::Incomplete) {
      // Only a stream shorter than its next frame waits for more.
      FUZZ_CHECK(stream.size() < sizeof(SocketRequestHeader) ||
            stream.size() < sizeof(SocketRequestHeader) + parsed.header.inputLength);
      FUZZ_CHECK(parsed.frameBytes == 0);
      break;
    }
    const SocketRequestHeader& h = parsed.header;
    const bool knownOp = h.op >= 1 && h.op <= 3;
    const bool lengthsOk = h.inputLength <= kMaxFrameLength && h.outputLength <= kMaxFrameLength;
    const bool inputOk = h.op == 1 || h.inputLength == 0;
    if (parsed.result == ParsedRequest::Result::Malformed) {
      FUZZ_CHECK(!(knownOp && lengthsOk && inputOk));
      FUZZ_CHECK(parsed.frameBytes == 0);
      break;
    }
    FUZZ_CHECK(knownOp && lengthsOk && inputOk);
    FUZZ_CHECK(parsed.frameBytes == sizeof(SocketRequestHeader) + h.inputLength);
    FUZZ_CHECK(parsed.frameBytes <= stream.size());
    FUZZ_CHECK(parsed.input.data() == stream.data() + sizeof(SocketRequestHeader));
    FUZZ_CHECK(parsed.input.size() == h.inputLength);

    // Written out again, the frame is the same bytes, and a cut frame is incomplete.
    std::vector<uint8_t> again;
    appendRequest(again, h, parsed.input);
    FUZZ_CHECK(again.size() == parsed.frameBytes);
    FUZZ_CHECK(std::memcmp(again.data(), stream.data(), again.size()) == 0);
    const ParsedRequest cut = parseRequest(std::span(again.data(), again.size() - 1));
    FUZZ_CHECK(cut.result == ParsedRequest::Result::Incomplete);
    stream = stream.subspan(parsed.frameBytes);
  }
  return 0;
}
