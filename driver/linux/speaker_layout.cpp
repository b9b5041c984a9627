/*
 * Converts between channel masks and position names through one table, kPositions, which both
 * directions scan. The table runs in ascending bit order, so the names come out in channel order.
 * The comma-separated form joins what the name lookup returns, so a mask the lookup rejects gives
 * an empty string.
 */
#include "driver/linux/speaker_layout.h"

#include <bit>

namespace quillon {
namespace {

struct Position {
  uint32_t bit;
  const char* name;
};
constexpr Position kPositions[] = {
    {0x1, "FL"},  {0x2, "FR"},   {0x4, "FC"},   {0x8, "LFE"}, {0x10, "RL"}, {0x20, "RR"},
    {0x40, "FLC"}, {0x80, "FRC"}, {0x100, "RC"}, {0x200, "SL"}, {0x400, "SR"},
};

}  // namespace

std::vector<std::string> speakerPositionNames(uint32_t mask) {
  std::vector<std::string> names;
  uint32_t known = 0;
  for (const Position& p : kPositions) {
    known |= p.bit;
    if (mask & p.bit) names.emplace_back(p.name);
  }
  // known is complete (0x7FF) only after the whole table is walked, so one stray bit such as 0x800
  // discards the names already gathered.
  if (mask & ~known) return {};
  return names;
}

uint32_t speakerMaskFromNames(const std::vector<std::string>& names) {
  uint32_t mask = 0;
  for (const std::string& name : names) {
    uint32_t bit = 0;
    for (const Position& p : kPositions) {
      if (name == p.name) bit = p.bit;
    }
    if (bit == 0 || (mask & bit)) return 0;
    mask |= bit;
  }
  return mask;
}

uint32_t defaultMaskForChannels(uint32_t channels) {
  switch (channels) {
    case 1: return 0x4;
    case 2: return 0x3;
    case 3: return 0x7;
    case 4: return 0x33;
    case 6: return 0x3F;
    case 8: return 0x63F;
    default: return 0;
  }
}

std::string speakerPositionList(uint32_t mask) {
  std::string list;
  for (const std::string& name : speakerPositionNames(mask)) {
    if (!list.empty()) list += ',';
    list += name;
  }
  return list;
}

}  // namespace quillon
