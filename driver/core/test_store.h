// An in-memory key-value store for tests of volume persistence and its hosts.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "driver/core/volume_persistence.h"

namespace quillon::testing {

class MapStore : public KeyValueStore {
 public:
  bool readValue(std::string_view name, std::vector<uint8_t>& data) override {
    auto it = values.find(std::string(name));
    if (it == values.end()) return false;
    data = it->second;
    return true;
  }
  bool writeBinary(std::string_view name, std::span<const uint8_t> data) override {
    ++writes;
    values[std::string(name)].assign(data.begin(), data.end());
    return true;
  }

  std::map<std::string, std::vector<uint8_t>> values;
  int writes = 0;  // writeBinary calls
};

}  // namespace quillon::testing
