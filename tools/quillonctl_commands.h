// What quillonctl does with an open headset: one row per setting (its name, the requests that
// read and change it, how its words are parsed and how it is printed), and how an event
// record is printed. Everything goes through QuillonDevice and the library's daemon calls.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "devicelib/audio_device.h"
#include "devicelib/quillon_device.h"

namespace quillon {

constexpr int kExitFailure = 1;  // the operation failed; its error was printed
constexpr int kExitUsage = 2;    // the words name no setting or do not parse

// What a command prints, as text or as JSON: stdout's lines and stderr's.
struct CommandOutput {
  explicit CommandOutput(bool asJson = false) : json(asJson) {}
  bool json;
  std::string out;
  std::string err;
};

// "get NAME [BAND]": reads one setting and prints it. Words after a setting that takes none
// are ignored. Returns 0, kExitFailure or kExitUsage (nothing printed).
int getSetting(QuillonDevice& device, const std::vector<std::string>& words,
               CommandOutput& output);
// "set NAME VALUE...": parses the value and changes the setting; the daemon judges ranges,
// the command line refuses only what is not a number. Returns as getSetting.
int setSetting(QuillonDevice& device, const std::vector<std::string>& words,
               CommandOutput& output);

// Prints a failed operation's Win32 error (and, as JSON, a record of it on stdout); returns
// kExitFailure.
int reportFailure(std::string_view operation, win32::DWORD error, CommandOutput& output);

// One event record as watch prints it, without the line's end: time is local time as text;
// payload holds the record's payload.
std::string describeEvent(std::string_view time, QuillonDriverEvents event, const void* payload,
                          bool json);

// The headset's system audio endpoints for one command: an AudioDevice made from the open
// device's audio interface link and bound. error() is 0 once the audio server answered;
// a type may still be unbound (its state says so).
class EndpointSession {
 public:
  explicit EndpointSession(QuillonDevice& device, IAudioDeviceHandler* handler = nullptr);
  ~EndpointSession();
  EndpointSession(const EndpointSession&) = delete;
  EndpointSession& operator=(const EndpointSession&) = delete;

  win32::DWORD error() const { return error_; }
  AudioDevice& audio() { return *audio_; }

 private:
  AudioDevice* audio_ = nullptr;
  win32::DWORD error_ = 0;
};

// A number in C syntax (decimal, 0x hex, 0 octal) within [min, max].
bool parseNumber(const std::string& text, long min, long max, long& out);

}  // namespace quillon
