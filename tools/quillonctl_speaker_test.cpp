// quillonctl test-speakers: the positions by name and a noise burst at each.
#include <algorithm>
#include <cctype>

#include "devicelib/speaker_config.h"
#include "protocol/speaker_layouts.h"
#include "tools/json_writer.h"
#include "tools/quillonctl_commands.h"
#include "tools/quillonctl_text.h"

namespace quillon {

using win32::BOOL;
using win32::DWORD;
using win32::LONG;
using Words = std::vector<std::string>;

namespace {

// Pairs a position's name with its bit in a speaker mask. parseSpeakerPositions searches the table
// by name and speakerName by bit, so one entry serves both the words read and the words printed.
struct SpeakerName {
  const char* name;
  DWORD bit;
};
constexpr SpeakerName kSpeakerNames[] = {{"FL", 0x1},   {"FR", 0x2},   {"FC", 0x4},
                                         {"LFE", 0x8},  {"BL", 0x10},  {"BR", 0x20},
                                         {"SL", 0x200}, {"SR", 0x400}};
// Equal to the number of named positions, but it limits words, not distinct ones: nine times FL is
// refused. The error text spells out "eight", so change both together.
constexpr size_t kMostSpeakerPositions = 8;

std::string speakerName(DWORD bit) {
  for (const SpeakerName& s : kSpeakerNames) {
    if (s.bit == bit) return s.name;
  }
  // A bit without a name still shows up as a mask, so a list of positions drops none: 0xFF also
  // holds 0x40 and 0x80.
  return maskText(bit);
}

// "FL FR FC ..." for the positions of a mask.
std::string speakerNames(DWORD mask) {
  std::string text;
  // Goes from the lowest bit up, so 0x3 gives "FL FR". It ends when the shift pushes the one out
  // of the unsigned DWORD and leaves 0.
  for (DWORD bit = 1; bit != 0; bit <<= 1) {
    if (mask & bit) text += (text.empty() ? "" : " ") + speakerName(bit);
  }
  return text;
}

}  // namespace

// No words is valid and leaves positions empty. Order and repeats are kept. On failure positions
// may hold the words before the bad one, so callers must look at the result first.
bool parseSpeakerPositions(const Words& words, std::vector<DWORD>& positions,
                           std::string& error) {
  positions.clear();
  if (words.size() > kMostSpeakerPositions) {
    error = "test-speakers takes at most eight positions, not " + std::to_string(words.size());
    return false;
  }
  for (const std::string& word : words) {
    std::string upper = word;
    // toupper is undefined for negative values, which a plain char can hold, hence the cast to
    // unsigned char.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const auto* named = std::find_if(std::begin(kSpeakerNames), std::end(kSpeakerNames),
                                     [&](const SpeakerName& s) { return upper == s.name; });
    if (named == std::end(kSpeakerNames)) {
      error = "test-speakers takes positions FL FR FC LFE BL BR SL SR, not " + quoted({word});
      return false;
    }
    positions.push_back(named->bit);
  }
  return true;
}

int testSpeakers(QuillonDevice& device, const Words& words, CommandOutput& output) {
  std::vector<DWORD> positions;
  std::string error;
  if (!parseSpeakerPositions(words, positions, error)) {
    output.err += "quillonctl: " + error + "\n";
    return kExitUsage;
  }
  if (DWORD e = TestSpeakers(device, positions)) {
    std::string reason;
    if (e == ERROR_BAD_COMMAND) {
      reason = "surround is off; turn it on with 'quillonctl set surround 1'";
    } else if (e == ERROR_INVALID_PARAMETER) {
      DWORD mask = 0;
      reason = "a position is not in the speaker configuration";
      // This second request only adds detail; if it fails too, the reason stands without the list.
      if (GetSpeakerConfig(device, mask) == 0) reason += " (" + speakerNames(mask) + ")";
    }
    return reportFailure("cannot test the speakers", "TestSpeakers", e, output, DeviceErrorStage::Request,
                         reason);
  }
  std::vector<std::string> names;
  // Names come back from the bits, not from the words typed, so "fl" is reported as "FL".
  for (DWORD bit : positions) names.push_back(speakerName(bit));
  if (output.json) {
    JsonWriter json;
    json.beginObject().key("positions").beginArray();
    for (const std::string& n : names) json.value(n);
    output.out += json.endArray().endObject().text() + "\n";
  } else if (names.empty()) {
    output.out += "a noise burst at every speaker but LFE, one after another\n";
  } else {
    std::string list;
    for (const std::string& n : names) list += (list.empty() ? "" : ", then ") + n;
    output.out += "a noise burst at " + list + "\n";
  }
  return 0;
}

}  // namespace quillon
