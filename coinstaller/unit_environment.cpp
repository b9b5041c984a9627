/*
 * Reads and edits single KEY=VALUE assignments in the text of the environment file, and builds the
 * option string that setup stores there.
 */
#include "coinstaller/unit_environment.h"

#include <vector>

#include "coinstaller/text_lines.h"

namespace quillon::setup {

std::optional<std::string> environmentValue(std::string_view text, std::string_view key) {
  std::optional<std::string> value;
  for (std::string_view line : lines(text)) {
    const std::string stripped = trim(line);
    const size_t equals = stripped.find('=');
    // A line such as #KEY=x has the key "#KEY" and so does not match.
    if (equals == std::string::npos || trim(stripped.substr(0, equals)) != key) continue;
    std::string v = trim(std::string_view(stripped).substr(equals + 1));
    // Only a matching pair is removed; a lone quote stays, hence the size check.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
      v = v.substr(1, v.size() - 2);
    value = v;
  }
  return value;
}

std::string withEnvironmentValue(std::string_view text, std::string_view key,
                                 const std::optional<std::string>& value) {
  std::string out;
  bool placed = false;
  const std::string assignment =
      value ? std::string(key) + "=\"" + *value + "\"\n" : std::string();
  const std::vector<std::string_view> all = lines(text);
  for (std::string_view line : all) {
    const std::string stripped = trim(line);
    const size_t equals = stripped.find('=');
    if (equals != std::string::npos && trim(stripped.substr(0, equals)) == key) {
      // For A=1, KEY=x, B=2, KEY=y the new line takes the place of KEY=x, and KEY=y is dropped.
      if (!placed) out += assignment;
      placed = true;
      continue;
    }
    // The untrimmed line is kept; a last line without a line end gains one.
    out.append(line);
    out += '\n';
  }
  if (!placed) out += assignment;
  return out;
}

std::string sinkFormatOptions(uint32_t bitsPerSample, uint32_t sampleRate) {
  std::string options;
  // 32 bits give s24, 20 give s16 and 12 give no format.
  if (bitsPerSample >= 24) {
    options = "--format s24";
  } else if (bitsPerSample >= 16) {
    options = "--format s16";
  }
  if (sampleRate >= 8000 && sampleRate <= 192000)
    options += (options.empty() ? "" : " ") + std::string("--rate ") + std::to_string(sampleRate);
  return options;
}

}  // namespace quillon::setup
