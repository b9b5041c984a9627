// The walk over the records of one completed read: a 16-byte header, then size payload bytes,
// records back to back. Only records that lie wholly inside the bytes read are handed on.
#pragma once

#include <cstddef>
#include <cstring>

#include "protocol/control_protocol.h"

namespace quillon {

// Calls onRecord(const EventRecordHeader&, unsigned char* payload) for each record of
// data[0, length) in order. A record whose header or payload runs past length ends the walk.
// Returns the number of records handed on.
template <class OnRecord>
size_t walkEventRecords(unsigned char* data, size_t length, OnRecord&& onRecord) {
  size_t offset = 0;
  size_t count = 0;
  while (offset < length) {
    if (length - offset < sizeof(EventRecordHeader)) break;
    EventRecordHeader header;
    std::memcpy(&header, data + offset, sizeof header);
    const size_t payloadOffset = offset + sizeof header;
    if (header.size > length - payloadOffset) break;
    onRecord(header, data + payloadOffset);
    ++count;
    offset = payloadOffset + header.size;
  }
  return count;
}

}  // namespace quillon
