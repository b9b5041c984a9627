// Whole numbers read from outside text: command lines, option files, records on disk.
#pragma once

#include <cerrno>
#include <concepts>
#include <cstdlib>
#include <string>
#include <string_view>
#include <type_traits>

namespace quillon {

// The whole of text is one number in C syntax for base (0: decimal, 0x hex or 0 octal; a
// leading '-' for a negative one; no blanks, no '+'), within [min, max]. False otherwise, and
// out is then left as it was.
template <std::integral T>
bool parseNumber(std::string_view text, std::type_identity_t<T> min, std::type_identity_t<T> max,
                 T& out, int base = 0) {
  static_assert(sizeof(T) <= sizeof(long long));
  if (text.empty() || text[0] == '+' || text[0] == ' ' || text[0] == '\t' || text[0] == '\n')
    return false;
  const std::string copy(text);
  char* end = nullptr;
  errno = 0;
  if constexpr (std::is_signed_v<T>) {
    const long long value = std::strtoll(copy.c_str(), &end, base);
    if (errno != 0 || *end != '\0' || value < min || value > max) return false;
    out = static_cast<T>(value);
  } else {
    if (text[0] == '-') return false;
    const unsigned long long value = std::strtoull(copy.c_str(), &end, base);
    if (errno != 0 || *end != '\0' || value < min || value > max) return false;
    out = static_cast<T>(value);
  }
  return true;
}

}  // namespace quillon
