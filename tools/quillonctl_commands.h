// What quillonctl does with an open headset: one row per setting (its name, the requests that
// read and change it, how its words are parsed and how it is printed), and how an event
// record is printed. Everything goes through QuillonDevice and the library's daemon calls.
// The settings live in quillonctl_settings.cpp, eq import in quillonctl_import.cpp,
// test-speakers in quillonctl_speaker_test.cpp, failures in quillonctl_failures.cpp and
// watch's lines in quillonctl_events.cpp.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "devicelib/audio_device.h"
#include "devicelib/error_text.h"
#include "devicelib/quillon_device.h"
#include "protocol/parse_number.h"

namespace quillon {

constexpr int kExitFailure = 1;  // the operation failed; its reason was printed
constexpr int kExitUsage = 2;    // the words name no setting or are not what it takes

// What a command prints, as text or as JSON: stdout's lines and stderr's.
struct CommandOutput {
  explicit CommandOutput(bool asJson = false) : json(asJson) {}
  bool json;
  std::string out;
  std::string err;
  std::string socketPath;  // the headset's socket, to tell why a connection failed
};

// "get NAME [BAND]": reads one setting and prints it. Returns 0, kExitFailure or kExitUsage
// (with one line saying what the setting takes).
int getSetting(QuillonDevice& device, const std::vector<std::string>& words, CommandOutput& output);
// "set NAME VALUE...": checks the value against what the help allows, then changes the
// setting. Returns as getSetting.
int setSetting(QuillonDevice& device, const std::vector<std::string>& words, CommandOutput& output);

// "eq import FILE [--name NAME]": reads a correction curve (a GraphicEQ line or parametric
// filter lines), fits the ten band levels to it at the headset's rate, prints the levels and
// the error that remains, and applies them (turning the equalizer on). A file that cannot be
// read or parsed is reported with its line and nothing changes. Returns as getSetting.
int importCorrection(QuillonDevice& device, const std::vector<std::string>& words,
                     CommandOutput& output);

// "test-speakers [POSITION...]": a noise burst at each named position (FL FR FC LFE BL BR SL
// SR, any case), one after another; none plays every position but LFE. parseSpeakerPositions
// checks the names alone (false with one line in error); testSpeakers returns as getSetting.
bool parseSpeakerPositions(const std::vector<std::string>& words,
                           std::vector<win32::DWORD>& positions, std::string& error);
int testSpeakers(QuillonDevice& device, const std::vector<std::string>& words,
                 CommandOutput& output);

// One line per setting for the help: its name and what get and set take.
std::string settingsHelp();

// Prints "quillonctl: WHAT: REASON" (and, as JSON, a record with the error code, its name,
// the library operation and the reason on stdout); returns kExitFailure.
// A reason given replaces the one DescribeDeviceError finds.
int reportFailure(std::string_view what, std::string_view operation, win32::DWORD error,
                  CommandOutput& output,
                  DeviceErrorStage stage = DeviceErrorStage::Request,
                  std::string_view reason = {});

// One event record as watch prints it, without the line's end: time is local time as text;
// payload holds the record's payload.
std::string describeEvent(std::string_view time, QuillonDriverEvents event, const void* payload,
                          bool json);

// A change of the sink's or the microphone's volume or mute as watch prints it, beside the
// driver's events: "TIME EndpointVolumeChanged endpoint=sink volume=40 mute=0".
std::string describeEndpointChange(std::string_view time, EndpointType type, win32::DWORD volume,
                                   win32::BOOL mute, bool json);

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

}  // namespace quillon
