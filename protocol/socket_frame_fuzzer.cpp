// libFuzzer entry for the control socket's request framing: the bytes a client sends, cut into
// frames as the daemon cuts them.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "protocol/socket_frame.h"

namespace {

using namespace quillon;

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> stream(data, size);
  while (true) {
    const ParsedRequest parsed = parseRequest(stream);
    if (parsed.result == ParsedRequest::Result::Incomplete) {
      // Only a stream shorter than its next frame waits for more.
      check(stream.size() < sizeof(SocketRequestHeader) ||
            stream.size() < sizeof(SocketRequestHeader) + parsed.header.inputLength);
      check(parsed.frameBytes == 0);
      break;
    }
    const SocketRequestHeader& h = parsed.header;
    const bool knownOp = h.op >= 1 && h.op <= 3;
    const bool lengthsOk = h.inputLength <= kMaxFrameLength && h.outputLength <= kMaxFrameLength;
    const bool inputOk = h.op == 1 || h.inputLength == 0;
    if (parsed.result == ParsedRequest::Result::Malformed) {
      check(!(knownOp && lengthsOk && inputOk));
      check(parsed.frameBytes == 0);
      break;
    }
    check(knownOp && lengthsOk && inputOk);
    check(parsed.frameBytes == sizeof(SocketRequestHeader) + h.inputLength);
    check(parsed.frameBytes <= stream.size());
    check(parsed.input.data() == stream.data() + sizeof(SocketRequestHeader));
    check(parsed.input.size() == h.inputLength);

    // Written out again, the frame is the same bytes, and a cut frame is incomplete.
    std::vector<uint8_t> again;
    appendRequest(again, h, parsed.input);
    check(again.size() == parsed.frameBytes);
    check(std::memcmp(again.data(), stream.data(), again.size()) == 0);
    const ParsedRequest cut = parseRequest(std::span(again.data(), again.size() - 1));
    check(cut.result == ParsedRequest::Result::Incomplete);
    stream = stream.subspan(parsed.frameBytes);
  }
  return 0;
}
