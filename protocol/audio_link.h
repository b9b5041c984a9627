// The headset's audio interface link as sonavexd answers GetInterfaceLink for
// KSCATEGORY_AUDIO, in the kernel form:
//   \??\SONAVEX#<instance>#{6994AD04-93EF-11D0-A3CC-00A0C9223196}\render=<sink>;capture=<source>
// <sink> is the headset's virtual 7.1 sink, <source> its microphone source (may be empty).
// Names are percent-encoded where they hold '%', '#', ';', '=', '\' or control characters.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillon {

struct AudioLinkTargets {
  std::string instance;
  std::string renderSink;
  std::string captureSource;

  friend bool operator==(const AudioLinkTargets&, const AudioLinkTargets&) = default;
};

std::u16string makeAudioInterfaceLink(const AudioLinkTargets& targets);

// Accepts the kernel ("\??\") and the Win32 ("\\?\") form; nullopt for anything else.
std::optional<AudioLinkTargets> parseAudioInterfaceLink(std::u16string_view link);

}  // namespace quillon
