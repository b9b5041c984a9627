// A headset's persisted values in a small text file, one "Name=type:value" per line:
//   VolumeLevels=hex:0000ecff0000ecff      binary data as hex bytes
//   InitialVolumeLevel=dword:50            a 32-bit number (4 little-endian bytes)
// Writes replace the whole file atomically (temporary file, fsync, rename).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "driver/core/volume_persistence.h"

namespace quillon {

using StateValues = std::map<std::string, std::vector<uint8_t>, std::less<>>;

// Parses the file's text. Lines that are blank, comments (#), or malformed (no '=', unknown
// type, odd or non-hex digits, a number out of range) are skipped; the last of repeated
// names wins.
StateValues parseStateText(std::string_view text);
// Writes every value as hex bytes, except the names kept as numbers.
std::string formatStateText(const StateValues& values);

class StateFile final : public KeyValueStore {
 public:
  explicit StateFile(std::string path) : path_(std::move(path)) {}

  bool readValue(std::string_view name, std::vector<uint8_t>& data) override;
  bool writeBinary(std::string_view name, std::span<const uint8_t> data) override;

  const std::string& path() const { return path_; }

 private:
  std::optional<StateValues> load() const;  // nullopt when the file cannot be read
  std::string path_;
};

// $XDG_STATE_HOME/quillon (or ~/.local/state/quillon), created 0700 when missing.
std::string stateDirectory();

}  // namespace quillon
