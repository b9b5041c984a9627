/*
 * Cuts request frames from the front of a byte stream and builds request and reply frames. A
 * reader parses, uses the input, drops frameBytes and parses again; frameBytes stays 0 unless the
 * frame is Complete.
 */
#include "protocol/socket_frame.h"

#include <cstring>

namespace quillon {

ParsedRequest parseRequest(std::span<const uint8_t> bytes) {
  ParsedRequest parsed;
  if (bytes.size() < sizeof(SocketRequestHeader)) return parsed;
  // Copied out, as the stream may not be aligned for the header.
  std::memcpy(&parsed.header, bytes.data(), sizeof parsed.header);
  const SocketRequestHeader& h = parsed.header;
  // Relies on the ops being consecutive, 1 to 3.
  const bool knownOp = h.op >= static_cast<uint32_t>(SocketOp::DeviceControl) &&
                       h.op <= static_cast<uint32_t>(SocketOp::CancelRead);
  const bool inputAllowed = h.op == static_cast<uint32_t>(SocketOp::DeviceControl) ||
                            h.inputLength == 0;
  // Checked before the input has arrived, so a bad header is refused from its 20 bytes alone.
  if (!knownOp || !inputAllowed || h.inputLength > kMaxFrameLength ||
      h.outputLength > kMaxFrameLength) {
    parsed.result = ParsedRequest::Result::Malformed;
    return parsed;
  }
  const size_t total = sizeof(SocketRequestHeader) + h.inputLength;
  if (bytes.size() < total) return parsed;
  parsed.result = ParsedRequest::Result::Complete;
  // A view into bytes, not a copy: it is valid only while the caller's buffer stays in place.
  parsed.input = bytes.subspan(sizeof(SocketRequestHeader), h.inputLength);
  parsed.frameBytes = total;
  return parsed;
}

void appendRequest(std::vector<uint8_t>& out, const SocketRequestHeader& header,
                   std::span<const uint8_t> input) {
  const auto* h = reinterpret_cast<const uint8_t*>(&header);
  out.insert(out.end(), h, h + sizeof header);
  out.insert(out.end(), input.begin(), input.end());
}

void appendReply(std::vector<uint8_t>& out, uint32_t tag, uint32_t status, uint32_t information,
                 std::span<const uint8_t> data) {
  // Four data bytes, for example, give dataLength 4 and a 20-byte frame.
  const SocketReplyHeader header{tag, status, information, static_cast<uint32_t>(data.size())};
  const auto* h = reinterpret_cast<const uint8_t*>(&header);
  out.insert(out.end(), h, h + sizeof header);
  out.insert(out.end(), data.begin(), data.end());
}

}  // namespace quillon
