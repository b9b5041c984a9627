// Framing of sonavexd's control socket, shared by the daemon and the client library. A client
// sends a 20-byte request header followed by inputLength bytes; the daemon answers with a
// 16-byte reply header followed by dataLength bytes. Integers are little-endian; the headers
// are copied to and from the wire as laid out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quillon {

enum class SocketOp : uint32_t {
  DeviceControl = 1,  // code, input and output buffer size of one request
  Read = 2,           // one pending read of event records, outputLength bytes at most
  CancelRead = 3,     // completes the read whose tag is given with STATUS_CANCELLED
};

// Largest input or output a frame may name; anything larger closes the connection.
constexpr uint32_t kMaxFrameLength = 64 * 1024;

struct SocketRequestHeader {
  uint32_t op;
  uint32_t tag;
  uint32_t code;
  uint32_t inputLength;
  uint32_t outputLength;
};
static_assert(sizeof(SocketRequestHeader) == 20);

struct SocketReplyHeader {
  uint32_t tag;
  uint32_t status;
  uint32_t information;
  uint32_t dataLength;
};
static_assert(sizeof(SocketReplyHeader) == 16);

struct ParsedRequest {
  enum class Result { Incomplete, Complete, Malformed };
  Result result = Result::Incomplete;
  SocketRequestHeader header{};
  std::span<const uint8_t> input;  // inputLength bytes right after the header
  size_t frameBytes = 0;           // bytes the frame takes from the front of the stream
};

// Looks at the front of a byte stream. Incomplete until the header and its input are all
// there; Malformed for an unknown op, a length over kMaxFrameLength, or input on a read or
// cancel (the connection is then closed). Never reads past bytes.size().
ParsedRequest parseRequest(std::span<const uint8_t> bytes);

// Appends one request frame (header + input) to out.
void appendRequest(std::vector<uint8_t>& out, const SocketRequestHeader& header,
                   std::span<const uint8_t> input = {});

// Appends one reply frame; dataLength is data.size().
void appendReply(std::vector<uint8_t>& out, uint32_t tag, uint32_t status, uint32_t information,
                 std::span<const uint8_t> data = {});

}  // namespace quillon
