/*
 * Turns the undo record into text and back, so that a later run knows what an earlier one changed.
 * Parsing is lenient, skipping a bad line and naming it in problems, while formatting writes only
 * what differs from an empty record.
 */
#include "coinstaller/undo_record.h"

#include <algorithm>
#include <cstring>

#include "coinstaller/text_lines.h"
#include "protocol/parse_number.h"
#include "protocol/socket_paths.h"
#include "protocol/speaker_layouts.h"

namespace quillon::setup {
namespace {

bool isHeadsetName(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), isSocketNameCharacter);
}

}  // namespace

UndoRecord parseUndoRecord(std::string_view text, std::vector<std::string>& problems) {
  UndoRecord record;
  int number = 0;
  // Blank and comment lines count too, so the number in a message matches the one an editor shows.
  for (std::string_view line : lines(text)) {
    ++number;
    const std::string stripped = trim(line);
    if (stripped.empty() || stripped[0] == '#') continue;
    auto problem = [&](const std::string& what) {
      problems.push_back("line " + std::to_string(number) + ": " + what);
    };
    // The cut is at the first '=', so a value may hold more of them. Blanks around it are not
    // removed: "autostart = created" gives the key "autostart " and is reported as unknown.
    const size_t equals = stripped.find('=');
    if (equals == std::string::npos) {
      problem("not a key=value line");
      continue;
    }
    const std::string key = stripped.substr(0, equals);
    const std::string value = stripped.substr(equals + 1);
    auto flag = [&](bool& out) {
      // A value that is neither leaves the field as it was.
      if (value == "1" || value == "0") {
        out = value == "1";
      } else {
        problem(key + " takes 0 or 1, not '" + value + "'");
      }
    };
    if (key == "enabled-unit") {
      flag(record.enabledUnit);
    } else if (key == "started-unit") {
      flag(record.startedUnit);
    } else if (key == "autostart" || key == "daemon-autostart") {
      AutostartChange& change = key == "autostart" ? record.autostart : record.daemonAutostart;
      if (value == "created") {
        change = AutostartChange::Created;
      } else if (value == "replaced") {
        change = AutostartChange::Replaced;
      } else {
        problem(key + " is created or replaced, not '" + value + "'");
      }
    } else if (key == "sink-format-before") {
      // An empty value still sets the optional: "sink-format-before=" says that setup wrote the
      // line and none was there before.
      record.sinkFormatBefore = value;
    } else if (key.rfind("speakers-before.", 0) == 0) {
      const std::string name = key.substr(std::strlen("speakers-before."));
      uint32_t mask = 0;
      if (!isHeadsetName(name)) {
        problem("'" + name + "' is not a headset name");
      } else if (!parseNumber(value, 0, UINT32_MAX, mask) || !isSupportedSpeakerMask(mask)) {
        problem("'" + value + "' is not a speaker configuration");
      } else {
        record.speakersBefore[name] = mask;
      }
    } else {
      problem("unknown key '" + key + "'");
    }
  }
  return record;
}

std::string formatUndoRecord(const UndoRecord& record) {
  // No header either, as saveRecord() takes the empty text as the sign to remove the file.
  if (record.empty()) return {};
  std::string out = "# What quillon-setup changed, so that quillon-setup --undo can put it back.\n";
  if (record.enabledUnit) out += "enabled-unit=1\n";
  if (record.startedUnit) out += "started-unit=1\n";
  if (record.autostart == AutostartChange::Created) out += "autostart=created\n";
  if (record.autostart == AutostartChange::Replaced) out += "autostart=replaced\n";
  if (record.daemonAutostart == AutostartChange::Created) out += "daemon-autostart=created\n";
  if (record.daemonAutostart == AutostartChange::Replaced) out += "daemon-autostart=replaced\n";
  if (record.sinkFormatBefore) out += "sink-format-before=" + *record.sinkFormatBefore + "\n";
  // The map is sorted by name, so equal records give equal text, which saveRecord() relies on.
  // What maskText() writes must stay readable for parseNumber() above.
  for (const auto& [name, mask] : record.speakersBefore)
    out += "speakers-before." + name + "=" + maskText(mask) + "\n";
  return out;
}

}  // namespace quillon::setup
