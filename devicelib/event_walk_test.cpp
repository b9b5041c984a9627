/*
 * Feeds walkEventRecords byte buffers built by hand, whole, cut short or with a false size, and
 * checks which records reach the callback. Two helpers build a record and join several; the test
 * then compares the codes handed on, their payloads and the returned count with each row.
 */
#include "devicelib/event_walk.h"

#include <gtest/gtest.h>

#include <vector>

namespace quillon {
namespace {

// A 16-byte header and size payload bytes, so record(2, 8) is 24 bytes long.
std::vector<unsigned char> record(uint32_t code, uint32_t size, uint64_t time = 0) {
  std::vector<unsigned char> bytes(16 + size, 0);
  EventRecordHeader header{code, size, time};
  std::memcpy(bytes.data(), &header, sizeof header);
  // The pattern depends on code and position: the last byte of record(2, 8) is 2 * 16 + 7 = 39. A
  // payload pointer that is off by one shows up.
  for (uint32_t i = 0; i < size; ++i) bytes[16 + i] = static_cast<unsigned char>(code * 16 + i);
  return bytes;
}

std::vector<unsigned char> join(std::initializer_list<std::vector<unsigned char>> parts) {
  std::vector<unsigned char> all;
  for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

TEST(EventWalk, HandsOnWholeRecordsOnlyAndNeverReadsPastTheEnd) {
  struct Row {
    const char* name;
    std::vector<unsigned char> bytes;
    size_t length;  // bytes the read returned (at most bytes.size())
    std::vector<uint32_t> codes;
  };
  // 24 + 56 = 80 bytes; the second header starts at 24, so a length of 24 + 15 cuts it one byte
  // short.
  auto two = join({record(2, 8), record(3, 40)});
  auto lying = record(1, 4);
  // Byte 4 is the low byte of size, which follows the 4-byte code. The record claims 200 payload
  // bytes where 4 remain.
  lying[4] = 200;  // size claims more than was read
  const std::vector<Row> rows = {
      {"nothing read", {}, 0, {}},
      {"two records back to back", two, two.size(), {2, 3}},
      {"payload of the second cut short", two, two.size() - 1, {2}},
      {"header of the second cut short", two, 24 + 15, {2}},
      {"size beyond the read", lying, lying.size(), {}},
      {"empty payload", record(8, 0), 16, {8}},
      {"size near 2^32", join({record(0, 8), [] {
                                 // A size of 0xFFFFFFFF at the very end, with 0 bytes remaining:
                                 // adding it to the offset in 32 bits would wrap round and pass a
                                 // naive check.
                                 auto r = record(5, 0);
                                 r[4] = r[5] = r[6] = r[7] = 0xFF;
                                 return r;
                               }()}),
       40, {0}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The walk gets exactly the bytes read, so ASan sees any read past them.
    std::vector<unsigned char> read(row.bytes.begin(), row.bytes.begin() + row.length);
    std::vector<uint32_t> codes;
    size_t count = walkEventRecords(read.data(), read.size(),
                                    [&](const EventRecordHeader& header, unsigned char* payload) {
                                      codes.push_back(header.code);
                                      // An empty payload has no last byte to look at.
                                      if (header.size) {
                                        EXPECT_EQ(payload[header.size - 1],
                                                  header.code * 16 + header.size - 1);
                                      }
                                    });
    EXPECT_EQ(codes, row.codes);
    EXPECT_EQ(count, row.codes.size());
  }
}

}  // namespace
}  // namespace quillon
