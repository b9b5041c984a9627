// The line-based text files quillon-setup reads: lines and their blanks.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillon::setup {

// text without leading and trailing blanks (spaces, tabs, carriage returns).
inline std::string trim(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(" \t\r");
  return std::string(text.substr(first, last - first + 1));
}

// text cut at each '\n' (a last line without one counts; no empty line after a final one).
inline std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    out.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

// The text up to its first line end.
inline std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

}  // namespace quillon::setup
