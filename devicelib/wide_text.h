// Small helpers for the library's null-terminated UTF-16 strings.
#pragma once

#include <new>
#include <string>
#include <string_view>

#include "platform/win32/win32_types.h"

namespace quillon {

// A new[] copy of text, or null for null text or when memory runs out.
inline win32::WCHAR* copyText(const win32::WCHAR* text) {
  if (!text) return nullptr;
  const size_t length = std::char_traits<char16_t>::length(text);
  auto* copy = new (std::nothrow) win32::WCHAR[length + 1];
  if (copy) std::char_traits<char16_t>::copy(copy, text, length + 1);
  return copy;
}

inline std::u16string textOf(const win32::WCHAR* text) { return text ? text : u""; }

inline char16_t foldCase(char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; }

// Case-insensitive equality and search, folding ASCII letters as the system's path
// comparisons do for device paths; null equals nothing.
inline bool equalNoCase(const win32::WCHAR* a, const win32::WCHAR* b) {
  if (!a || !b) return false;
  for (; foldCase(*a) == foldCase(*b); ++a, ++b)
    if (*a == 0) return true;
  return false;
}

inline bool containsNoCase(std::u16string_view text, std::u16string_view part) {
  if (part.size() > text.size()) return false;
  for (size_t at = 0; at + part.size() <= text.size(); ++at) {
    size_t i = 0;
    while (i < part.size() && foldCase(text[at + i]) == foldCase(part[i])) ++i;
    if (i == part.size()) return true;
  }
  return false;
}

}  // namespace quillon
