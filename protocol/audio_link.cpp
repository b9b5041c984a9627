/*
 * Builds the headset's audio interface link from its names and takes such a link apart again. Both
 * directions rest on one escaping: the characters that separate the parts never stand bare inside
 * a name, so the parser can split first and decode each part afterwards. A link that breaks the
 * form gives nullopt instead of a partial result.
 */
#include "protocol/audio_link.h"

namespace quillon {
namespace {

constexpr std::u16string_view kAudioClass = u"{6994AD04-93EF-11D0-A3CC-00A0C9223196}";
// The two prefixes differ only in their second character. Links are built with this one and parsed
// with either.
constexpr std::u16string_view kKernelPrefix = u"\\??\\SONAVEX#";
constexpr std::u16string_view kWin32Prefix = u"\\\\?\\SONAVEX#";

std::u16string encode(std::string_view name) {
  static constexpr char16_t kHex[] = u"0123456789ABCDEF";
  std::u16string out;
  // Unsigned, so bytes from 0x80 up stay positive for the shift and the table index: the UTF-8
  // bytes C3 A9 become %C3%A9.
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F || c == '%' || c == '#' || c == ';' || c == '=' || c == '\\' ||
        c >= 0x80) {
      out += u'%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

int hexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  return -1;
}

std::optional<std::string> decode(std::u16string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c == u'%') {
      // An escape needs two digits after the sign: in "s%4", i is 1 and 1 + 2 reaches the size 3,
      // so it is refused.
      if (i + 2 >= text.size()) return std::nullopt;
      const int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else if (c < 0x20 || c >= 0x7F || c == u'#' || c == u';' || c == u'=' || c == u'\\') {
      return std::nullopt;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

std::u16string makeAudioInterfaceLink(const AudioLinkTargets& targets) {
  std::u16string link(kKernelPrefix);
  link += encode(targets.instance);
  link += u'#';
  link += kAudioClass;
  link += u"\\render=";
  link += encode(targets.renderSink);
  link += u";capture=";
  link += encode(targets.captureSource);
  return link;
}

std::optional<AudioLinkTargets> parseAudioInterfaceLink(std::u16string_view link) {
  if (link.starts_with(kKernelPrefix)) {
    link.remove_prefix(kKernelPrefix.size());
  } else if (link.starts_with(kWin32Prefix)) {
    link.remove_prefix(kWin32Prefix.size());
  } else {
    return std::nullopt;
  }
  // The first '#' ends the instance, since one inside the name is written as %23.
  const size_t hash = link.find(u'#');
  if (hash == std::u16string_view::npos) return std::nullopt;
  std::u16string_view rest = link.substr(hash + 1);
  if (rest.size() < kAudioClass.size() + 1) return std::nullopt;
  for (size_t i = 0; i < kAudioClass.size(); ++i) {
    char16_t a = rest[i], b = kAudioClass[i];
    // Only the link's letters need raising, as kAudioClass is already in upper case.
    if (a >= u'a' && a <= u'f') a = static_cast<char16_t>(a - u'a' + u'A');
    if (a != b) return std::nullopt;
  }
  rest.remove_prefix(kAudioClass.size());
  constexpr std::u16string_view kRender = u"\\render=";
  constexpr std::u16string_view kCapture = u";capture=";
  if (!rest.starts_with(kRender)) return std::nullopt;
  rest.remove_prefix(kRender.size());
  const size_t semi = rest.find(kCapture);
  if (semi == std::u16string_view::npos) return std::nullopt;
  auto instance = decode(link.substr(0, hash));
  auto render = decode(rest.substr(0, semi));
  auto capture = decode(rest.substr(semi + kCapture.size()));
  // The capture source alone may be empty.
  if (!instance || !render || !capture || instance->empty() || render->empty()) return std::nullopt;
  return AudioLinkTargets{*instance, *render, *capture};
}

}  // namespace quillon
