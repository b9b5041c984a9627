/*
 * Checks the audio interface link in both directions: names survive building and parsing, and
 * malformed links are refused.
 */
#include "protocol/audio_link.h"

#include <gtest/gtest.h>

namespace quillon {
namespace {

TEST(AudioLink, RoundTripsNamesWithReservedCharacters) {
  // The second case has no capture source; the third holds separators, a space and UTF-8 bytes, so
  // it fails if encode and decode disagree.
  const AudioLinkTargets cases[] = {
      {"alsa_output.usb-Test_Headset-00.analog-stereo", "quillon_sonavex.headset",
       "alsa_input.usb-Test_Headset-00.mono-fallback"},
      {"virtual-headset", "quillon_sonavex.virtual-headset", ""},
      {"odd#name;x=1\\y%z", "sink with spaces", "caf\xc3\xa9"},
  };
  for (const AudioLinkTargets& targets : cases) {
    const std::u16string link = makeAudioInterfaceLink(targets);
    EXPECT_TRUE(link.starts_with(u"\\??\\SONAVEX#"));
    EXPECT_NE(link.find(u"#{6994AD04-93EF-11D0-A3CC-00A0C9223196}\\"), std::u16string::npos);
    EXPECT_EQ(parseAudioInterfaceLink(link), targets) << targets.instance;
    // The Win32 form of the same link names the same targets.
    std::u16string win32 = link;
    // Index 1 is the first question mark of the kernel prefix, the one character in which the
    // Win32 form differs.
    win32[1] = u'\\';
    EXPECT_EQ(parseAudioInterfaceLink(win32), targets);
  }
}

TEST(AudioLink, RefusesWhatItDidNotMake) {
  // In order: no prefix, another enumerator, no second '#', another class, an empty sink, no
  // capture part, a cut escape, an escape without hex digits, a bare '=' in a name, and an empty
  // instance.
  const std::u16string_view bad[] = {
      u"",
      u"\\??\\USB#VID_6F3D&PID_5E02#x#{6994AD04-93EF-11D0-A3CC-00A0C9223196}\\global",
      u"\\??\\SONAVEX#h",
      u"\\??\\SONAVEX#h#{D75CC945-5C6E-4F51-83EB-62FC117D7874}\\render=s;capture=",
      u"\\??\\SONAVEX#h#{6994AD04-93EF-11D0-A3CC-00A0C9223196}\\render=;capture=",
      u"\\??\\SONAVEX#h#{6994AD04-93EF-11D0-A3CC-00A0C9223196}\\render=s",
      u"\\??\\SONAVEX#h#{6994AD04-93EF-11D0-A3CC-00A0C9223196}\\render=s%4;capture=",
      u"\\??\\SONAVEX#h#{6994AD04-93EF-11D0-A3CC-00A0C9223196}\\render=s%zz;capture=",
      u"\\??\\SONAVEX#h#{6994AD04-93EF-11D0-A3CC-00A0C9223196}\\render=a=b;capture=",
      u"\\??\\SONAVEX##{6994AD04-93EF-11D0-A3CC-00A0C9223196}\\render=s;capture=",
  };
  for (std::u16string_view link : bad) {
    // A failure prints the link, narrowed character by character, which suffices because the
    // entries are ASCII.
    EXPECT_FALSE(parseAudioInterfaceLink(link).has_value())
        << std::string(link.begin(), link.end());
  }
}

}  // namespace
}  // namespace quillon
