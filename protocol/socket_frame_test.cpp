/*
 * Checks that parseRequest sorts the front of a byte stream into complete, incomplete or malformed
 * requests, and that appendReply puts a header before its data. Table rows give a header and a
 * number of bytes behind it; frame() turns a row into a stream, and one parameterised body
 * compares the outcome. Another test cuts a valid request at each shorter length, and the last one
 * copies a reply's header back out.
 */
#include "protocol/socket_frame.h"

#include <gtest/gtest.h>

#include <cstring>

namespace quillon {
namespace {

// The byte count is independent of h.inputLength, so a row can announce more input than follows or
// have extra bytes behind it.
std::vector<uint8_t> frame(SocketRequestHeader h, size_t inputBytesPresent) {
  std::vector<uint8_t> out;
  appendRequest(out, h);
  out.resize(out.size() + inputBytesPresent, 0xAB);
  return out;
}

struct ParseCase {
  const char* name;
  SocketRequestHeader header;
  size_t inputPresent;  // bytes after the header
  ParsedRequest::Result expected;
  // Header plus input when complete, such as 20 + 8 = 28; 0 for the other results.
  size_t frameBytes;
};

class ParseRequestTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseRequestTest, ClassifiesTheFrontOfTheStream) {
  const ParseCase& c = GetParam();
  const std::vector<uint8_t> bytes = frame(c.header, c.inputPresent);
  const ParsedRequest parsed = parseRequest(bytes);
  EXPECT_EQ(parsed.result, c.expected);
  EXPECT_EQ(parsed.frameBytes, c.frameBytes);
  if (parsed.result == ParsedRequest::Result::Complete) {
    EXPECT_EQ(parsed.input.size(), c.header.inputLength);
    // The input is a view into the caller's buffer, not a copy, so the buffer has to outlive the
    // parsed request.
    EXPECT_EQ(parsed.input.data(), bytes.data() + sizeof(SocketRequestHeader));
    EXPECT_EQ(std::memcmp(&parsed.header, &c.header, sizeof c.header), 0);
  }
}

constexpr uint32_t kCode = 0x22B6C8;
// With 30 bytes behind the header only 8 belong to the request, so 28 are consumed and 22 stay for
// the next. 0xFFFFFFEC + 20 is 0 in 32 bits, so a check on the sum alone would let that length
// through. The over-limit rows carry no input and still expect Malformed: a bad header is refused
// without waiting for more bytes.
INSTANTIATE_TEST_SUITE_P(
    Frames, ParseRequestTest,
    ::testing::Values(
        ParseCase{"control_complete", {1, 7, kCode, 8, 0}, 8, ParsedRequest::Result::Complete, 28},
        ParseCase{"control_with_next_frame_behind", {1, 7, kCode, 8, 0}, 30,
                  ParsedRequest::Result::Complete, 28},
        ParseCase{"control_input_short", {1, 7, kCode, 8, 0}, 7, ParsedRequest::Result::Incomplete, 0},
        ParseCase{"read", {2, 9, 0, 0, 1024}, 0, ParsedRequest::Result::Complete, 20},
        ParseCase{"cancel", {3, 9, 0, 0, 0}, 0, ParsedRequest::Result::Complete, 20},
        ParseCase{"largest_input", {1, 1, kCode, kMaxFrameLength, kMaxFrameLength},
                  kMaxFrameLength, ParsedRequest::Result::Complete, 20 + kMaxFrameLength},
        ParseCase{"op_zero", {0, 1, 0, 0, 0}, 0, ParsedRequest::Result::Malformed, 0},
        ParseCase{"op_unknown", {4, 1, 0, 0, 0}, 0, ParsedRequest::Result::Malformed, 0},
        ParseCase{"op_huge", {0xFFFFFFFF, 1, 0, 0, 0}, 0, ParsedRequest::Result::Malformed, 0},
        ParseCase{"input_over_limit", {1, 1, kCode, kMaxFrameLength + 1, 4}, 0,
                  ParsedRequest::Result::Malformed, 0},
        ParseCase{"input_length_wraps", {1, 1, kCode, 0xFFFFFFEC, 4}, 0,
                  ParsedRequest::Result::Malformed, 0},
        ParseCase{"output_over_limit", {2, 1, 0, 0, kMaxFrameLength + 1}, 0,
                  ParsedRequest::Result::Malformed, 0},
        ParseCase{"read_with_input", {2, 1, 0, 4, 1024}, 4, ParsedRequest::Result::Malformed, 0},
        ParseCase{"cancel_with_input", {3, 1, 0, 1, 0}, 1, ParsedRequest::Result::Malformed, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ParseRequest, EveryPrefixOfAValidFrameIsIncomplete) {
  const std::vector<uint8_t> bytes = frame({1, 3, kCode, 8, 4}, 8);
  // Lengths 0 to 19 cut the header, 20 to 27 cut the input; 28 would be complete.
  for (size_t n = 0; n < bytes.size(); ++n) {
    EXPECT_EQ(parseRequest(std::span(bytes.data(), n)).result, ParsedRequest::Result::Incomplete)
        << n;
  }
}

TEST(AppendReply, WritesHeaderThenData) {
  std::vector<uint8_t> out;
  const uint8_t data[] = {1, 2, 3};
  // The information value 5 differs from the 3 data bytes, which shows that dataLength comes from
  // the data.
  appendReply(out, 0x11223344, 0xC0000023, 5, data);
  ASSERT_EQ(out.size(), sizeof(SocketReplyHeader) + 3);
  SocketReplyHeader h;
  std::memcpy(&h, out.data(), sizeof h);
  EXPECT_EQ(h.tag, 0x11223344u);
  EXPECT_EQ(h.status, 0xC0000023u);
  EXPECT_EQ(h.information, 5u);
  EXPECT_EQ(h.dataLength, 3u);
  EXPECT_EQ(out[16], 1);
  EXPECT_EQ(out[18], 3);
}

}  // namespace
}  // namespace quillon
