// The unit's environment file, systemd's KEY=VALUE lines, and the daemon options setup keeps
// in it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillon::setup {

// The value of the last assignment of key, without its quotes; empty when there is none.
std::optional<std::string> environmentValue(std::string_view text, std::string_view key);
// text with every assignment of key replaced by one KEY="value" line where the first one was
// (appended when there was none), or removed when value is empty. Other lines are kept as
// they are.
std::string withEnvironmentValue(std::string_view text, std::string_view key,
                                 const std::optional<std::string>& value);

// The daemon options that give its sinks a width and rate ("--format s24 --rate 48000").
// What the daemon cannot take (a width below 16 bits, a rate outside 8000..192000, 0 for not
// yet known) is left out, so the daemon keeps its own choice for it.
std::string sinkFormatOptions(uint32_t bitsPerSample, uint32_t sampleRate);

}  // namespace quillon::setup
