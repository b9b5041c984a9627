// The undo record: what quillon-setup changed, one key=value line each, so --undo can put
// back exactly that.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillon::setup {

enum class AutostartChange { None, Created, Replaced };

struct UndoRecord {
  bool enabledUnit = false;                                 // setup enabled the unit
  bool startedUnit = false;                                 // setup started it
  AutostartChange autostart = AutostartChange::None;        // the panel's entry
  AutostartChange daemonAutostart = AutostartChange::None;  // sonavexd's entry
  // Set once setup has written the sink format line: the line's value before ("" for none).
  std::optional<std::string> sinkFormatBefore;
  // Headset name -> its speaker configuration before setup changed it.
  std::map<std::string, uint32_t> speakersBefore;

  bool empty() const {
    return !enabledUnit && !startedUnit && autostart == AutostartChange::None &&
           daemonAutostart == AutostartChange::None && !sinkFormatBefore && speakersBefore.empty();
  }
};

// Reads what it understands; each line it cannot use is named in problems ("line N: ...").
UndoRecord parseUndoRecord(std::string_view text, std::vector<std::string>& problems);
std::string formatUndoRecord(const UndoRecord& record);

}  // namespace quillon::setup
