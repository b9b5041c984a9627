// A headset's persisted values in a small text file, one "Name=type:value" per line:
//   VolumeLevels=hex:0000ecff0000ecff      binary data as hex bytes
//   InitialVolumeLevel=dword:50            a 32-bit number (4 little-endian bytes)
//   SpeakerConfig=dword:63                 the speaker configuration as a channel mask
//   EQBands=hex:0400000002000000...        the driver's settings (EQState, EQBands,
//                                          DolbyState, PL2State, PL2Settings, PL2Auto)
// Writes replace the whole file atomically (temporary file, fsync, rename).
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "driver/core/volume_persistence.h"

namespace quillon {

using StateValues = std::map<std::string, std::vector<uint8_t>, std::less<>>;

// The speaker configuration the headset's sink was last set to, kept as the system keeps an
// endpoint's.
constexpr std::string_view kSpeakerConfigValue = "SpeakerConfig";
// The driver's settings as a user left them, as the requests carry them (little-endian i32).
constexpr std::string_view kEqStateValue = "EQState";
constexpr std::string_view kEqBandsValue = "EQBands";          // ten levels
constexpr std::string_view kDolbyStateValue = "DolbyState";
constexpr std::string_view kPl2StateValue = "PL2State";
constexpr std::string_view kPl2SettingsValue = "PL2Settings";  // the seven fields
constexpr std::string_view kPl2AutoValue = "PL2Auto";

// Parses the file's text. Lines that are blank, comments (#), or malformed (no '=', unknown
// type, odd or non-hex digits, a number out of range) are skipped; the last of repeated
// names wins. badLines, when given, receives the malformed lines with their 1-based numbers.
struct UnreadLine {
  size_t number;
  std::string text;
};
StateValues parseStateText(std::string_view text, std::vector<UnreadLine>* badLines = nullptr);
// Writes every value as hex bytes, except the names kept as numbers.
std::string formatStateText(const StateValues& values);

class StateFile final : public KeyValueStore {
 public:
  // report receives one line per failure episode: a file that cannot be read or has lines
  // it cannot understand, or a write that fails, with the path and the reason. A missing
  // file is not a failure. A success ends the episode.
  using Reporter = std::function<void(const std::string&)>;
  explicit StateFile(std::string path, Reporter report = {})
      : path_(std::move(path)), report_(std::move(report)) {}

  bool readValue(std::string_view name, std::vector<uint8_t>& data) override;
  bool writeBinary(std::string_view name, std::span<const uint8_t> data) override;

  const std::string& path() const { return path_; }

 private:
  // nullopt when the file is missing (missing set) or cannot be read. Lines it cannot
  // understand are kept in unread_ and written back unchanged.
  std::optional<StateValues> load(bool& missing);
  void reportOnce(bool& reported, const std::string& text);

  std::string path_;
  Reporter report_;
  std::vector<UnreadLine> unread_;
  bool readReported_ = false;
  bool writeReported_ = false;
};

// $XDG_STATE_HOME/quillon (or ~/.local/state/quillon), created 0700 when missing.
std::string stateDirectory();

}  // namespace quillon
