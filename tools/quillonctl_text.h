// How quillonctl's commands write numbers and echo words back, shared by their files.
#pragma once

#include <string>
#include <vector>

namespace quillon {

// "1,2,3".
template <class Numbers>
inline std::string joined(const Numbers& numbers) {
  std::string out;
  for (auto n : numbers) {
    if (!out.empty()) out += ',';
    out += std::to_string(n);
  }
  return out;
}

// "'set eq-band 3'": the words as the user gave them, in quotes.
inline std::string quoted(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& w : words) text += (text.empty() ? "" : " ") + w;
  return "'" + text + "'";
}

}  // namespace quillon
