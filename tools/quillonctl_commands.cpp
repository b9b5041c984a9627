/*
 * Carries out quillonctl's commands on an opened device and words its events, errors and help. For
 * get and set, the first word picks an entry of the table in commands(), whose functions parse the
 * remaining words into a typed value, call the device and, for get, print the value. Nothing here
 * writes to stdout or stderr: text gathers in the caller's CommandOutput, and the return value is
 * the exit status, 0, kExitUsage for words a command does not take or kExitFailure for a call or
 * file that failed. Volume and mute go through an EndpointSession made for the one call.
 */
#include "tools/quillonctl_commands.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

#include "devicelib/speaker_config.h"
#include "devicelib/win32/socket_transport.h"
#include "driver/dsp/correction_curve.h"
#include "protocol/daemon_requests.h"
#include "protocol/nt_status.h"
#include "protocol/speaker_layouts.h"
#include "tools/json_writer.h"

namespace quillon {

using win32::BOOL;
using win32::DWORD;
using win32::LONG;
using Words = std::vector<std::string>;

namespace {

// ---- values and their words -------------------------------------------------------------------

struct BandLevel {
  // In a get, band is the key taken from the words and level is the answer; in a set both come
  // from the words.
  DWORD band = 0;
  LONG level = 0;
};

// Holds a copy of the driver's record, so the original can be freed before printing. The count
// stands apart because readFormats limits it.
struct Formats {
  _QuillonSupportedDataFormats record;
  uint32_t maskCount = 0;  // masks of the record to print
};

// Splits the text at its commas and hands each piece to parseNumber; one bad piece fails the whole
// list. The number of pieces is compared last: with count 3, "1,2,3" passes, while "1,2" and
// "1,2,3,4" are read to the end and then refused. out means something only when the result is
// true.
bool parseList(const std::string& text, size_t count, long min, long max, std::vector<long>& out) {
  out.clear();
  size_t start = 0;
  while (true) {
    const size_t comma = text.find(',', start);
    long v;
    // For the last piece comma is npos; the length is then far too large and substr cuts it at the
    // end of the text.
    if (!parseNumber(text.substr(start, comma - start), min, max, v)) return false;
    out.push_back(v);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  // An empty piece, as after a trailing comma, is handed to parseNumber like any other and is not
  // skipped.
  return out.size() == count;
}

// The layouts set speakers takes by name, as the panel calls them.
constexpr std::string_view kSpeakerWords[] = {"stereo", "quad", "5.1", "7.1"};

// A sign is not a digit, so "-3" is not decimal here, and neither is the empty text.
bool isDecimal(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(),
                                      [](unsigned char c) { return std::isdigit(c); });
}

// A layout's name or a mask in hex, one of those the headset takes.
bool parseSpeakers(const Words& words, DWORD& value) {
  if (words.size() != 1) return false;
  std::string word = words[0];
  // Names and hex digits are compared in lower case, so "Quad" and "0X3F" are taken as "quad" and
  // "0x3f".
  for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (std::find(std::begin(kSpeakerWords), std::end(kSpeakerWords), word) !=
      std::end(kSpeakerWords)) {
    // The result is used without a null test, so every word in kSpeakerWords must be a layout that
    // speakerLayoutNamed knows.
    value = speakerLayoutNamed(word)->mask;
    return true;
  }
  // The prefix is required: "0x3f" is read as a mask, while "63", the same number, is refused and
  // gets its own hint from explainSpeakers.
  if (!word.starts_with("0x") || !parseNumber(word, 0, 0xFFFFFFFF, value)) return false;
  // The quad mask is accepted in addition to those isSupportedSpeakerMask knows.
  return value == kQuadSpeakerMask || isSupportedSpeakerMask(value);
}

// Called after parseSpeakers has refused the words, so a hex number that parses here is one the
// headset does not take. Anything else, such as an unknown name, "0" or several words, gives an
// empty text, and the general "takes ..." line is printed.
std::string explainSpeakers(const Words& words) {
  if (words.size() != 1) return {};
  const std::string& word = words[0];
  if (isDecimal(word) && word != "0") {
    return "set speakers takes a mask in hex (0x3F), not the decimal '" + word + "'";
  }
  long v;
  if ((word.starts_with("0x") || word.starts_with("0X")) && parseNumber(word, 0, 0xFFFFFFFF, v)) {
    return "set speakers takes the masks 0x3, 0x33, 0x3F, 0x60F, 0xFF and 0x63F, not '" + word +
           "'";
  }
  return {};
}

// The number is checked as a long and narrowed afterwards; value is written only when the word is
// accepted. parseSwitch works the same way.
bool parsePercent(const Words& words, DWORD& value) {
  long v;
  if (words.size() != 1 || !parseNumber(words[0], 0, 100, v)) return false;
  value = static_cast<DWORD>(v);
  return true;
}

bool parseSwitch(const Words& words, BOOL& value) {
  long v;
  if (words.size() != 1 || !parseNumber(words[0], 0, 1, v)) return false;
  value = static_cast<BOOL>(v);
  return true;
}

// The levels are copied only after the whole list has passed, so a refused list leaves them as
// they were.
bool parseBands(const Words& words, std::array<LONG, kEqBandCount>& levels) {
  std::vector<long> list;
  if (words.size() != 1 || !parseList(words[0], kEqBandCount, kEqLevelMin, kEqLevelMax, list)) {
    return false;
  }
  for (size_t i = 0; i < kEqBandCount; ++i) levels[i] = static_cast<LONG>(list[i]);
  return true;
}

// Fills in the band alone. It is the key parser for a get of eq-band and the first half of
// parseBandLevel.
bool parseBand(const Words& words, BandLevel& value) {
  long band;
  if (words.size() != 1 || !parseNumber(words[0], 0, kEqBandCount - 1, band)) return false;
  value.band = static_cast<DWORD>(band);
  return true;
}

// Words "3" and "-4" give band 3, level -4. The first word is wrapped in a list of its own because
// parseBand insists on exactly one word. If the level is refused, band is already set, so the
// value must not be used after false.
bool parseBandLevel(const Words& words, BandLevel& value) {
  long level;
  if (words.size() != 2 || !parseBand({words[0]}, value) ||
      !parseNumber(words[1], kEqLevelMin, kEqLevelMax, level)) {
    return false;
  }
  value.level = static_cast<LONG>(level);
  return true;
}

// What the help calls the fields of the decoder settings, in order.
constexpr const char* kPl2FieldNames[7] = {"M", "P1", "P2", "P3", "P4", "P5", "P6"};

// Works in two steps: any seven 32-bit numbers are stored first, then pl2FieldOutOfRange checks
// each against its own range. The wide first step lets explainPl2Settings tell a wrong value from
// a text that is not seven numbers.
bool parsePl2Settings(const Words& words, _QuillonPL2Settings& settings) {
  std::vector<long> list;
  if (words.size() != 1 || !parseList(words[0], 7, INT32_MIN, INT32_MAX, list)) return false;
  // Index i means the same field in kPl2Fields, kPl2FieldNames and kPl2FieldRanges. The order must
  // stay the same in all three, or values land in the wrong field and messages name the wrong one.
  for (int i = 0; i < 7; ++i) settings.*kPl2Fields[i] = static_cast<int32_t>(list[i]);
  return pl2FieldOutOfRange(settings) < 0;
}

// A range of two values is worded as a choice: 0 and 1 give "0 or 1", 0 and 7 give "0 to 7".
std::string rangeText(const Pl2FieldRange& r) {
  return r.max - r.min == 1 ? std::to_string(r.min) + " or " + std::to_string(r.max)
                            : std::to_string(r.min) + " to " + std::to_string(r.max);
}

// Names the first field out of its range, when the seven numbers are there.
std::string explainPl2Settings(const Words& words) {
  // Repeats the parse to find the culprit. With P1 limited to 0 to 7, "1,9,7,0,1,0,0" makes bad 1
  // and the message "set pl2-settings: P1 takes 0 to 7, not 9", followed by the whole word. An
  // empty text means the seven numbers were not there, and the general line is used.
  _QuillonPL2Settings settings;
  std::vector<long> list;
  if (words.size() != 1 || !parseList(words[0], 7, INT32_MIN, INT32_MAX, list)) return {};
  for (int i = 0; i < 7; ++i) settings.*kPl2Fields[i] = static_cast<int32_t>(list[i]);
  const int bad = pl2FieldOutOfRange(settings);
  if (bad < 0) return {};
  return std::string("set pl2-settings: ") + kPl2FieldNames[bad] + " takes " +
         rangeText(kPl2FieldRanges[bad]) + ", not " + std::to_string(list[bad]) + " (in '" +
         words[0] + "')";
}

// ---- printers ----------------------------------------------------------------------------------

template <class Numbers>
std::string joined(const Numbers& numbers) {
  // The numbers 1, -2, 3 give "1,-2,3". This is the form parseList reads, so what get prints for
  // eq-bands or pl2-settings can be handed back to set.
  std::string out;
  for (auto n : numbers) {
    if (!out.empty()) out += ',';
    out += std::to_string(n);
  }
  return out;
}

// {"name": value} as JSON, the value alone as text.
void printNumber(std::string_view name, long value, std::string text, CommandOutput& output) {
  // The caller supplies the text form because it can differ from the number: a mask is a plain
  // number in JSON but goes through maskText for people.
  if (output.json) {
    output.out += JsonWriter().beginObject().key(name).value(int64_t{value}).endObject().text();
  } else {
    output.out += text;
  }
  output.out += '\n';
}

// Takes the value by reference so that its type is exactly that of Setting<BOOL>::print, a plain
// function pointer. The printers below follow the same pattern, and those that have no use for the
// name leave it unnamed.
void printFlag(std::string_view name, const BOOL& value, CommandOutput& output) {
  printNumber(name, value, std::to_string(value), output);
}

void printPercent(std::string_view name, const DWORD& value, CommandOutput& output) {
  printNumber(name, value, std::to_string(value), output);
}

void printMask(std::string_view name, const DWORD& mask, CommandOutput& output) {
  printNumber(name, mask, maskText(mask), output);
}

void printText(std::string_view name, const std::string& text, CommandOutput& output) {
  output.out +=
      output.json ? JsonWriter().beginObject().key(name).value(text).endObject().text() : text;
  output.out += '\n';
}

void printBands(std::string_view name, const std::array<LONG, kEqBandCount>& levels,
                CommandOutput& output) {
  output.out += output.json ? JsonWriter().beginObject().key(name).array(levels).endObject().text()
                            : joined(levels);
  output.out += '\n';
}

// As text only the level is printed, since the caller named the band; the JSON record carries
// both.
void printBandLevel(std::string_view, const BandLevel& value, CommandOutput& output) {
  output.out += output.json ? JsonWriter()
                                  .beginObject()
                                  .key("band")
                                  .value(int64_t{value.band})
                                  .key("level")
                                  .value(int64_t{value.level})
                                  .endObject()
                                  .text()
                            : std::to_string(value.level);
  output.out += '\n';
}

void printPl2Settings(std::string_view, const _QuillonPL2Settings& s, CommandOutput& output) {
  // JSON keeps the mode apart from its six parameters; the text joins all seven into the single
  // list that set takes.
  const std::array<int32_t, 6> params = {s.param1, s.param2, s.param3,
                                         s.param4, s.param5, s.param6};
  output.out += output.json ? JsonWriter()
                                  .beginObject()
                                  .key("mode")
                                  .value(int64_t{s.mode})
                                  .key("params")
                                  .array(params)
                                  .endObject()
                                  .text()
                            : std::to_string(s.mode) + "," + joined(params);
  output.out += '\n';
}

void printFormats(std::string_view, const Formats& f, CommandOutput& output) {
  const _QuillonSupportedDataFormats& r = f.record;
  const std::pair<const char*, uint32_t> fields[] = {{"maxChannels", r.maxChannels},
                                                     {"minSampleRate", r.minSampleRate},
                                                     {"maxSampleRate", r.maxSampleRate},
                                                     {"minBitsPerSample", r.minBitsPerSample},
                                                     {"maxBitsPerSample", r.maxBitsPerSample}};
  // Copies only the first maskCount masks. readFormats has limited that count, so the copy does
  // not follow a larger number in the driver's record.
  const std::vector<uint32_t> masks(r.masks, r.masks + f.maskCount);
  if (output.json) {
    JsonWriter json;
    json.beginObject();
    for (const auto& [name, value] : fields) json.key(name).value(int64_t{value});
    // This branch ends its own line and returns; the text form below prints one line per field and
    // a last one for the masks.
    output.out += json.key("masks").array(masks).endObject().text() + "\n";
    return;
  }
  for (const auto& [name, value] : fields) {
    output.out += std::string(name) + " " + std::to_string(value) + "\n";
  }
  std::string list;
  for (uint32_t mask : masks) list += (list.empty() ? "" : ",") + maskText(mask);
  output.out += "masks " + list + "\n";
}

// The JSON form is one record on one line, the text form two lines. Both counters are cast because
// they are handed to the writer as signed 64-bit numbers.
void printClipping(std::string_view, const ClippingReport& r, CommandOutput& output) {
  if (output.json) {
    output.out += JsonWriter()
                      .beginObject()
                      .key("totalSamples")
                      .value(static_cast<int64_t>(r.totalSamples))
                      .key("lastSecondSamples")
                      .value(static_cast<int64_t>(r.lastSecondSamples))
                      .endObject()
                      .text();
  } else {
    output.out += "totalSamples " + std::to_string(r.totalSamples) + "\nlastSecondSamples " +
                  std::to_string(r.lastSecondSamples);
  }
  output.out += '\n';
}

// ---- reads that hand out memory ----------------------------------------------------------------

DWORD readString(QuillonDevice& device, DWORD (QuillonDevice::*read)(win32::WCHAR**),
                 std::string& text) {
  // Serves any getter that hands out a wide string; read says which. On an error it returns before
  // text or wide is used. On success the string is converted first and the array freed afterwards,
  // as the view into it dies with FreeArray.
  win32::WCHAR* wide = nullptr;
  if (DWORD e = (device.*read)(&wide)) return e;
  text = win32::pathFromUtf16(std::u16string_view(wide));
  QuillonDevice::FreeArray(wide);
  return 0;
}

DWORD readFormats(QuillonDevice& device, Formats& formats) {
  _QuillonSupportedDataFormats* record = nullptr;
  if (DWORD e = device.GetDataFormatRange(&record)) return e;
  formats.record = *record;
  // Everything needed is taken from the record before it is freed on the next line. The limit
  // keeps a larger count from the driver from reaching printFormats, which uses it as the end of
  // the masks.
  formats.maskCount = std::min<uint32_t>(record->maskCount, kSupportedMaskCount);
  QuillonDevice::Free(record);
  return 0;
}

// ---- the table ---------------------------------------------------------------------------------

// What a command takes after the setting's name, as its help and its messages say it.
constexpr const char* kNothing = "nothing more";
constexpr const char* kOnOff = "0 or 1";

// One setting: T holds its value (and, for a get that takes words, its key on entry).
template <class T>
struct Setting {
  std::string_view name;
  const char* getOperation;
  // The value goes both ways: parseKey may have filled part of it, such as the band of eq-band,
  // before the driver fills in the rest.
  DWORD (*get)(QuillonDevice&, T&);
  bool (*parseKey)(const Words&, T&);  // the words after the name of a get; null: none
  const char* keyWords;                // what parseKey accepts, in words
  void (*print)(std::string_view name, const T&, CommandOutput&);
  const char* setOperation = nullptr;  // null: the setting is read-only
  // If this is given, parseValue and valueWords must be too: the set action calls parseValue
  // without testing it, and the help prints valueWords.
  DWORD (*set)(QuillonDevice&, T&) = nullptr;
  bool (*parseValue)(const Words&, T&) = nullptr;
  const char* valueWords = nullptr;  // what parseValue accepts, in words
  const char* about = nullptr;       // what the setting is, for the help; null: its name says it
  // A line more precise than "takes ..." for words parseValue refused; empty: none.
  std::string (*explain)(const Words&) = nullptr;
};

using Action = std::function<int(QuillonDevice&, const Words&, CommandOutput&)>;

// A Setting without its type T. The actions hide T inside, so that settings of different value
// types fit in one table and are searched and run alike.
struct Command {
  std::string_view name;
  Action get;
  Action set;  // empty for a read-only setting
  const char* keyWords;
  const char* valueWords;  // null for a read-only setting
  const char* about;
};

// One pair of quotes surrounds all the words: eq-band and 3 give 'eq-band 3', and no words give
// ''.
std::string quoted(const Words& words) {
  std::string text;
  for (const std::string& w : words) text += (text.empty() ? "" : " ") + w;
  return "'" + text + "'";
}

// The one line a command's words get when they are not what it takes.
int badWords(std::string_view verb, std::string_view name, const char* takes, const Words& words,
             CommandOutput& output) {
  // For "set eq-state 2" the line reads "set eq-state takes 0 or 1, not '2'"; with no value at all
  // it ends in ", and got nothing".
  output.err += "quillonctl: " + std::string(verb) + " " + std::string(name) + " takes " + takes +
                (words.empty() ? std::string(", and got nothing") : ", not " + quoted(words)) +
                "\n";
  return kExitUsage;
}

template <class T>
Command command(const Setting<T>& s) {
  // Turns a Setting into its two actions. Each lambda holds a copy of s, because the Setting
  // passed in is a temporary that is gone once the table is built.
  Command c{s.name,
            [s](QuillonDevice& device, const Words& words, CommandOutput& output) {
              // Starts zeroed, so a get without a key hands the driver a defined value to
              // overwrite.
              T value{};
              // Without a parseKey any further word is refused, so "get volume 5" is a usage error
              // and not a read that ignores the 5.
              const bool parsed = s.parseKey ? s.parseKey(words, value) : words.empty();
              if (!parsed) return badWords("get", s.name, s.keyWords, words, output);
              if (DWORD e = s.get(device, value)) {
                return reportFailure("cannot read " + std::string(s.name), s.getOperation, e,
                                     output);
              }
              s.print(s.name, value, output);
              return 0;
            },
            {},
            s.keyWords,
            s.valueWords,
            s.about};
  // Left empty for a read-only setting; setSetting and settingsHelp recognise one by that.
  if (s.set) {
    c.set = [s](QuillonDevice& device, const Words& words, CommandOutput& output) {
      T value{};
      // Words are judged before the device is called, so a refused value changes nothing on the
      // headset.
      if (!s.parseValue(words, value)) {
        // A setting may explain the refusal more closely. If it has no explain function, or that
        // returns an empty text, the general line from badWords is used.
        const std::string why = s.explain ? s.explain(words) : std::string();
        if (why.empty()) return badWords("set", s.name, s.valueWords, words, output);
        output.err += "quillonctl: " + why + "\n";
        return kExitUsage;
      }
      if (DWORD e = s.set(device, value)) {
        return reportFailure("cannot change " + std::string(s.name), s.setOperation, e, output);
      }
      return 0;
    };
  }
  return c;
}

// Shortens the entries for on/off settings: they share the printer, the parser and the wording and
// differ in their names and calls. The values are given in the order of Setting's members, so a
// new member in the middle would shift them.
Setting<BOOL> flag(std::string_view name, const char* getOperation,
                   DWORD (*get)(QuillonDevice&, BOOL&), const char* setOperation,
                   DWORD (*set)(QuillonDevice&, BOOL&), const char* about) {
  return {name,      getOperation, get, nullptr,     kNothing, printFlag,
          setOperation, set,       parseSwitch, kOnOff,      about};
}

// ---- the headset's audio endpoints -----------------------------------------------------------

// Runs use on a bound endpoint of the type: ERROR_NOT_READY when no audio server answers,
// ERROR_NOT_FOUND when the headset's sink or microphone is not there.
template <class Use>
DWORD onEndpoint(QuillonDevice& device, EndpointType type, Use use) {
  // Every call binds to the endpoints anew and lets go on return, so use must not keep the
  // AudioDevice it is given. An error of the session comes first, then the check that the endpoint
  // is there, and only then use runs.
  EndpointSession session(device);
  if (session.error()) return session.error();
  if (session.audio().GetEndpointState(type) != EndpointStateActive) return ERROR_NOT_FOUND;
  return use(session.audio());
}

template <EndpointType type>
DWORD readVolume(QuillonDevice& device, DWORD& percent) {
  // The comma gives the lambda the result 0u, meaning success, after the volume has been stored in
  // percent; without it the volume would be returned as an error code. readMute does the same.
  return onEndpoint(device, type, [&](AudioDevice& a) { return percent = a.GetVolume(type), 0u; });
}
template <EndpointType type>
DWORD writeVolume(QuillonDevice& device, DWORD& percent) {
  return onEndpoint(device, type, [&](AudioDevice& a) {
    // SetVolume tells only whether it worked, so a failure is passed on as the general error code.
    return a.SetVolume(type, percent) ? 0 : ERROR_GEN_FAILURE;
  });
}
template <EndpointType type>
DWORD readMute(QuillonDevice& device, BOOL& mute) {
  return onEndpoint(device, type, [&](AudioDevice& a) { return mute = a.GetMute(type), 0u; });
}
template <EndpointType type>
DWORD writeMute(QuillonDevice& device, BOOL& mute) {
  return onEndpoint(device, type,
                    [&](AudioDevice& a) { return a.SetMute(type, mute) ? 0 : ERROR_GEN_FAILURE; });
}

// The endpoint is a template argument and not a captured value, because Setting holds plain
// function pointers: readVolume<type> is one, a lambda that captures type would not be.
template <EndpointType type>
Setting<DWORD> endpointVolume(std::string_view name, const char* about) {
  return {name,         "GetVolume", readVolume<type>,  nullptr,      kNothing,
          printPercent, "SetVolume", writeVolume<type>, parsePercent, "a percentage from 0 to 100",
          about};
}
template <EndpointType type>
Setting<BOOL> endpointMute(std::string_view name, const char* about) {
  return {name,      "GetMute", readMute<type>,  nullptr,     kNothing,
          printFlag, "SetMute", writeMute<type>, parseSwitch, kOnOff,   about};
}

const std::vector<Command>& commands() {
  using D = QuillonDevice;
  using Bands = std::array<LONG, kEqBandCount>;
  // Built on the first call and kept until the program ends, so pointers into it stay valid. Its
  // order is the order of the help. The members of each entry go by position; an entry that stops
  // after its printer, or has null pointers there, is read-only. "surround" and "dolby" are two
  // names for the same calls, so a change to one belongs in the other.
  static const std::vector<Command> table = {
      command(flag(
          "eq-state", "GetEQState", [](D& d, BOOL& v) { return d.GetEQState(v); }, "EnableEQ",
          [](D& d, BOOL& v) { return d.EnableEQ(v); }, "the equalizer on or off")),
      command(Setting<Bands>{
          "eq-bands", "GetEQBands", [](D& d, Bands& v) { return d.GetEQBands(v.data()); }, nullptr,
          kNothing, printBands, "SetEQBands", [](D& d, Bands& v) { return d.SetEQBands(v.data()); },
          parseBands, "ten levels from -12 to 12, separated by commas",
          "the equalizer's ten bands, 32 Hz to 16 kHz"}),
      command(
          Setting<BandLevel>{"eq-band", "GetEQSingleBand",
                             [](D& d, BandLevel& v) { return d.GetEQSingleBand(v.band, v.level); },
                             parseBand, "a band from 0 to 9", printBandLevel, "SetEQSingleBand",
                             [](D& d, BandLevel& v) { return d.SetEQSingleBand(v.band, v.level); },
                             parseBandLevel, "a band from 0 to 9 and a level from -12 to 12"}),
      command(flag(
          "surround", "GetDolbyState", [](D& d, BOOL& v) { return d.GetDolbyState(v); },
          "SetDolbyState", [](D& d, BOOL& v) { return d.SetDolbyState(v); },
          "virtual surround: each channel of the sink heard as a speaker\n"
          "around the head; off, the channels are mixed down to stereo.\n"
          "The same switch as dolby")),
      command(flag(
          "dolby", "GetDolbyState", [](D& d, BOOL& v) { return d.GetDolbyState(v); },
          "SetDolbyState", [](D& d, BOOL& v) { return d.SetDolbyState(v); },
          "the same switch as surround")),
      command(flag(
          "pl2", "GetDolbyPL2State", [](D& d, BOOL& v) { return d.GetDolbyPL2State(v); },
          "SetDolbyPL2State", [](D& d, BOOL& v) { return d.SetDolbyPL2State(v); },
          "the matrix decoder: with surround on, it derives centre, surround\n"
          "and back channels from stereo (or a quad or 5.1 source's back pair)")),
      command(Setting<_QuillonPL2Settings>{
          "pl2-settings", "GetDolbyPL2Settings",
          [](D& d, _QuillonPL2Settings& v) { return d.GetDolbyPL2Settings(v); }, nullptr, kNothing,
          printPl2Settings, "SetDolbyPL2Settings",
          [](D& d, _QuillonPL2Settings& v) { return d.SetDolbyPL2Settings(v); }, parsePl2Settings,
          "seven whole numbers M,P1,...,P6, separated by commas",
          "the decoder's mode M 0 to 2, width P1 0 to 7, balance P2 0 to 15\n"
          "and switches P3 to P6, each 0 or 1 (at start 1,0,7,0,1,0,0)",
          explainPl2Settings}),
      command(flag(
          "pl2-auto", "GetDolbyPL2Auto", [](D& d, BOOL& v) { return d.GetDolbyPL2Auto(v); },
          "SetDolbyPL2Auto", [](D& d, BOOL& v) { return d.SetDolbyPL2Auto(v); },
          "decode a multichannel source that carries only its front pair")),
      command(Setting<DWORD>{"channel-mask", "GetChannelMask",
                             [](D& d, DWORD& v) { return d.GetChannelMask(v); }, nullptr, kNothing,
                             printMask, nullptr, nullptr, nullptr, nullptr,
                             "the speaker positions that carry sound now"}),
      command(Setting<std::string>{
          "version", "GetDriverVersion",
          [](D& d, std::string& v) { return readString(d, &D::GetDriverVersion, v); }, nullptr,
          kNothing, printText}),
      command(Setting<Formats>{"formats", "GetDataFormatRange", readFormats, nullptr, kNothing,
                               printFormats}),
      command(Setting<std::string>{
          "interface-link", "GetAudioInterface",
          [](D& d, std::string& v) { return readString(d, &D::GetAudioInterface, v); }, nullptr,
          kNothing, printText, nullptr, nullptr, nullptr, nullptr,
          "the sink and the microphone source the endpoint settings act on"}),
      command(Setting<DWORD>{"speakers", "GetSpeakerConfig",
                             [](D& d, DWORD& v) { return GetSpeakerConfig(d, v); }, nullptr,
                             kNothing, printMask, "SetSpeakerConfig",
                             [](D& d, DWORD& v) { return SetSpeakerConfig(d, v); }, parseSpeakers,
                             "stereo, quad, 5.1, 7.1 or a mask in hex",
                             "the sink's speaker configuration, printed as its mask:\n"
                             "0x3 stereo, 0x33 quad, 0x3F 5.1, 0x60F 5.1 with side\n"
                             "speakers, 0xFF 7.1 wide, 0x63F 7.1",
                             explainSpeakers}),
      command(endpointVolume<EndpointRender>(
          "volume", "the sink's level as the mixers show it; sonavexd keeps\n"
                    "the sink at 100 % at most, the driver's full scale")),
      command(endpointMute<EndpointRender>("mute", "the sink's mute")),
      command(endpointVolume<EndpointCapture>("mic-volume", "the microphone's level")),
      command(endpointMute<EndpointCapture>("mic-mute", "the microphone's mute")),
      command(Setting<ClippingReport>{"clipping", "GetClipping", GetClipping, nullptr, kNothing,
                                      printClipping, nullptr, nullptr, nullptr, nullptr,
                                      "samples clamped at full scale: in all, in the last second"}),
  };
  return table;
}

const Command* findCommand(const Words& words) {
  // No words and an unknown name both give null; unknownSetting looks at the words again to tell
  // them apart.
  if (words.empty()) return nullptr;
  for (const Command& c : commands()) {
    if (c.name == words[0]) return &c;
  }
  return nullptr;
}

// ---- events ------------------------------------------------------------------------------------

struct EventField {
  const char* key = nullptr;  // null: no field
  // Decides how the bytes are read and shown: Number as a signed value, Mask as an unsigned one
  // shown by maskText, List as count numbers in a row, Count64 as one unsigned 64-bit value.
  enum Kind { Number, Mask, List, Count64 } kind = Number;
  // For example, a Number from 1 is bytes 4 to 7, a List from 1 with count 6 is bytes 4 to 27, and
  // a Count64 from 2 is bytes 8 to 15.
  size_t from = 0;  // first i32 of the payload (a Count64 takes two)
  size_t count = 1;
};

// An event with a single field leaves the second one empty; its null key makes describeEvent skip
// it.
struct EventFormat {
  const char* name;
  std::array<EventField, 2> fields;
};

// Indexed by event code.
constexpr EventFormat kEventFormats[kEventCodeCount] = {
    {"ChannelMaskChanged", {{{"mask", EventField::Mask, 0}, {"dolby", EventField::Number, 1}}}},
    {"EQStateChanged", {{{"state", EventField::Number, 0}}}},
    {"EQBandChanged", {{{"band", EventField::Number, 0}, {"level", EventField::Number, 1}}}},
    {"EQBandsChanged", {{{"levels", EventField::List, 0, kEqBandCount}}}},
    {"DolbyStateChanged", {{{"state", EventField::Number, 0}}}},
    {"PL2StateChanged", {{{"state", EventField::Number, 0}}}},
    {"PL2SettingsChanged", {{{"mode", EventField::Number, 0}, {"params", EventField::List, 1, 6}}}},
    {"SpeakerConfigChanged",
     {{{"channels", EventField::Number, 0}, {"mask", EventField::Mask, 1}}}},
    {"PL2AutoChanged", {{{"state", EventField::Number, 0}}}},
};

// The daemon's own event.
constexpr EventFormat kClippingFormat = {
    "Clipping", {{{"samples", EventField::Count64, 2}, {"total", EventField::Count64, 0}}}};

}  // namespace

std::string describeEndpointChange(std::string_view time, EndpointType type, DWORD volume,
                                   BOOL mute, bool json) {
  // Every type but EndpointRender is called the microphone, so callers should pass only the render
  // or the capture endpoint.
  const char* endpoint = type == EndpointRender ? "sink" : "microphone";
  if (json) {
    return JsonWriter()
        .beginObject()
        .key("time")
        .value(time)
        .key("event")
        .value("EndpointVolumeChanged")
        .key("endpoint")
        .value(endpoint)
        .key("volume")
        .value(int64_t{volume})
        .key("mute")
        .value(int64_t{mute})
        .endObject()
        .text();
  }
  // Reads, after the time, "EndpointVolumeChanged endpoint=sink volume=40 mute=0": the same
  // key=value form describeEvent uses.
  return std::string(time) + " EndpointVolumeChanged endpoint=" + endpoint +
         " volume=" + std::to_string(volume) + " mute=" + std::to_string(mute);
}

// Asks the driver which endpoints belong to the headset and binds an AudioDevice to them. It does
// not throw for a failed step but records it in error_, so callers must check error() before they
// use audio(). A failed Initialize keeps audio_, which the destructor then gives back.
EndpointSession::EndpointSession(QuillonDevice& device, IAudioDeviceHandler* handler) {
  win32::WCHAR* link = nullptr;
  error_ = device.GetAudioInterface(&link);
  if (error_ == 0) {
    // The link is passed twice because the one text covers both the sink and the microphone
    // source.
    audio_ = AudioDevice::Create(handler, link, link);
    if (!audio_) {
      error_ = ERROR_NOT_ENOUGH_MEMORY;
    } else if (!audio_->Initialize()) {
      error_ = ERROR_NOT_READY;  // no audio server answered
    }
  }
  // Released only after Create and Initialize have run, and on the failing paths as well.
  QuillonDevice::FreeArray(link);
}

// Runs for a session with an error too, so one whose Initialize failed still gives up its
// AudioDevice.
EndpointSession::~EndpointSession() { AudioDevice::Destroy(audio_); }

namespace {

// Quotes only the first word: for "get foo 3" the line says there is no setting named 'foo'.
int unknownSetting(std::string_view verb, const Words& words, CommandOutput& output) {
  output.err += "quillonctl: " +
                (words.empty() ? std::string(verb) + " needs the name of a setting"
                               : "no setting named " + quoted({words[0]})) +
                " (--help lists them)\n";
  return kExitUsage;
}

}  // namespace

int getSetting(QuillonDevice& device, const Words& words, CommandOutput& output) {
  const Command* c = findCommand(words);
  if (!c) return unknownSetting("get", words, output);
  // A command was found, so there is at least one word and begin() + 1 is valid. The action gets
  // the words after the name.
  return c->get(device, Words(words.begin() + 1, words.end()), output);
}

int setSetting(QuillonDevice& device, const Words& words, CommandOutput& output) {
  const Command* c = findCommand(words);
  if (!c) return unknownSetting("set", words, output);
  // Tested before the values are looked at, so a read-only setting is reported as such whatever
  // follows its name.
  if (!c->set) {
    output.err += "quillonctl: " + std::string(c->name) + " can only be read\n";
    return kExitUsage;
  }
  return c->set(device, Words(words.begin() + 1, words.end()), output);
}

// Reads a curve file, fits the ten bands to it at the headset's rate, writes them and turns the
// equalizer on. Everything that can go wrong with the words, the file or the fit is dealt with
// before the first change to the headset. The steps after that are not undone: if reading or
// switching the equalizer state fails, the new bands stay.
int importCorrection(QuillonDevice& device, const Words& words, CommandOutput& output) {
  constexpr char kTakes[] = "eq import takes a file and, if wanted, --name NAME";
  // "import", then the file and --name NAME in either order.
  Words files;
  std::optional<std::string> given;
  bool shaped = !words.empty() && words[0] == "import";
  // "import --name A x.txt" leaves given as A and files as x.txt. A second --name, or one with no
  // word after it, clears shaped, which also ends the loop.
  for (size_t i = 1; shaped && i < words.size(); ++i) {
    if (words[i] != "--name") {
      files.push_back(words[i]);
    } else if (i + 1 < words.size() && !given) {
      given = words[++i];
    } else {
      shaped = false;
    }
  }
  if (!shaped || files.size() != 1) {
    output.err += std::string("quillonctl: ") + kTakes +
                  (words.empty() ? std::string(", and got nothing") : ", not " + quoted(words)) +
                  "\n";
    return kExitUsage;
  }
  const std::string& path = files[0];
  // Without --name the file's name serves: "/tmp/a.b.txt" becomes "a.b.txt" here and "a.b" below.
  // With no slash, find_last_of gives npos, and npos + 1 is 0, so the whole path is kept. The name
  // appears in the output only and is not sent to the headset.
  std::string name = given ? *given : path.substr(path.find_last_of('/') + 1);
  if (!given) name = name.substr(0, name.find_last_of('.'));
  // Reached with an empty name by a file called ".txt", by a path that ends in a slash, or by an
  // empty --name.
  if (name.empty()) {
    output.err += "quillonctl: the profile needs a name (--name NAME)\n";
    return kExitUsage;
  }

  std::ifstream file(path, std::ios::binary);
  // One byte more than allowed is asked for. A file of exactly the largest size then yields that
  // many bytes and passes, while any longer one yields one more and is refused without being read
  // to its end.
  std::string text(kLargestCorrectionFile + 1, '\0');
  if (file) file.read(text.data(), kLargestCorrectionFile + 1);
  // A file shorter than the buffer sets both the fail and the end-of-file state, which is the
  // normal case. Failure without end of file means that the file could not be opened or read.
  if (!file && !file.eof()) {
    output.err += "quillonctl: cannot read " + path + ": " + std::strerror(errno) + "\n";
    return kExitFailure;
  }
  if (file.gcount() > kLargestCorrectionFile) {
    output.err += "quillonctl: " + path + " is larger than a correction curve can be\n";
    return kExitFailure;
  }
  // Drops the zeros that fill the buffer beyond the bytes read, so they do not reach the parser.
  text.resize(static_cast<size_t>(file.gcount()));

  // The bank is fitted at the rate the headset's sink runs at.
  Formats formats;
  if (DWORD e = readFormats(device, formats)) {
    return reportFailure("cannot read the headset's rate", "GetDataFormatRange", e, output);
  }
  const int32_t rate = correctionRate(int32_t(formats.record.maxSampleRate));

  CorrectionFit fit;
  std::string error;
  // The fit itself explains what is wrong with the text; the line only puts the path in front.
  if (!fitCorrectionText(text, rate, fit, &error)) {
    output.err += "quillonctl: " + path + ": " + error + "\n";
    return kExitFailure;
  }
  std::array<LONG, kEqBandCount> levels;
  // Copied into an array of LONG because that is what SetEQBands takes. fit.levels must hold no
  // more than kEqBandCount levels.
  std::copy(fit.levels.begin(), fit.levels.end(), levels.begin());
  if (DWORD e = device.SetEQBands(levels.data())) {
    return reportFailure("cannot change eq-bands", "SetEQBands", e, output);
  }
  // The state is looked at after the bands are written: an equalizer that was off comes on with
  // the new curve and not with the old one for a moment. One that is on already is left alone.
  BOOL enabled = 0;
  if (DWORD e = device.GetEQState(enabled)) {
    return reportFailure("cannot read eq-state", "GetEQState", e, output);
  }
  if (!enabled) {
    if (DWORD e = device.EnableEQ(1)) {
      return reportFailure("cannot change eq-state", "EnableEQ", e, output);
    }
  }

  // Two decimals for the text form: 1.234 becomes "1.23".
  auto dB = [](double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    return std::string(buf);
  };
  if (output.json) {
    output.out += JsonWriter()
                      .beginObject()
                      .key("name")
                      .value(name)
                      .key("rate")
                      .value(int64_t{rate})
                      .key("eq-bands")
                      .array(levels)
                      .key("rmsErrorDb")
                      .value(fit.rmsErrorDb, 2)
                      .key("maxErrorDb")
                      .value(fit.maxErrorDb, 2)
                      .key("offsetDb")
                      .value(fit.offsetDb, 2)
                      .endObject()
                      .text() +
                  "\n";
  } else {
    output.out += name + ": " + joined(levels) + "\n";
    output.out += "remaining error " + dB(fit.rmsErrorDb) + " dB rms, " + dB(fit.maxErrorDb) +
                  " dB at most (20 Hz to 16 kHz at " + std::to_string(rate) + " Hz)\n";
    // With an offset of exactly 0 there is no level left over to mention. The JSON record has
    // offsetDb in either case.
    if (fit.offsetDb != 0.0) {
      output.out += "overall level " + dB(fit.offsetDb) + " dB left to the volume\n";
    }
  }
  return 0;
}

namespace {

struct SpeakerName {
  const char* name;
  DWORD bit;
};
// Read in both directions: parseSpeakerPositions turns a name into its bit, speakerName a bit into
// its name. Names must be in upper case, since words are raised to upper case before they are
// compared.
constexpr SpeakerName kSpeakerNames[] = {{"FL", 0x1},   {"FR", 0x2},   {"FC", 0x4},
                                         {"LFE", 0x8},  {"BL", 0x10},  {"BR", 0x20},
                                         {"SL", 0x200}, {"SR", 0x400}};
constexpr size_t kMostSpeakerPositions = 8;

std::string speakerName(DWORD bit) {
  for (const SpeakerName& s : kSpeakerNames) {
    if (s.bit == bit) return s.name;
  }
  // Bits without an entry, such as 0x40 and 0x80, are shown as a mask, so no position of a
  // configuration disappears from a message.
  return maskText(bit);
}

// "FL FR FC ..." for the positions of a mask.
std::string speakerNames(DWORD mask) {
  std::string text;
  // Goes through the bits from lowest to highest and ends when the shift pushes the last one out
  // and leaves 0. The mask 0x33 gives "FL FR BL BR"; the mask 0 gives an empty text.
  for (DWORD bit = 1; bit != 0; bit <<= 1) {
    if (mask & bit) text += (text.empty() ? "" : " ") + speakerName(bit);
  }
  return text;
}

}  // namespace

bool parseSpeakerPositions(const Words& words, std::vector<DWORD>& positions,
                           std::string& error) {
  // Cleared first, so the list holds the positions of this call alone. No words at all is valid
  // and leaves it empty, which stands for every speaker but LFE.
  positions.clear();
  // Counts words, not different speakers: a position named twice takes two of the eight places.
  if (words.size() > kMostSpeakerPositions) {
    error = "test-speakers takes at most eight positions, not " + std::to_string(words.size());
    return false;
  }
  for (const std::string& word : words) {
    std::string upper = word;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const auto* named = std::find_if(std::begin(kSpeakerNames), std::end(kSpeakerNames),
                                     [&](const SpeakerName& s) { return upper == s.name; });
    if (named == std::end(kSpeakerNames)) {
      // Returns at the first unknown word and names only that one. The positions before it are
      // already in the list, so a caller must not use the list after false.
      error = "test-speakers takes positions FL FR FC LFE BL BR SL SR, not " + quoted({word});
      return false;
    }
    // Keeps the order of the words and any repeats, so "FL FL" gives two entries.
    positions.push_back(named->bit);
  }
  return true;
}

// Parses the words itself although run() has checked them, since it needs the bits, and depends on
// no earlier check. An error from TestSpeakers that has a likely cause gets a reason of its own;
// for the others reason stays empty and reportFailure describes the error code.
int testSpeakers(QuillonDevice& device, const Words& words, CommandOutput& output) {
  std::vector<DWORD> positions;
  std::string error;
  if (!parseSpeakerPositions(words, positions, error)) {
    output.err += "quillonctl: " + error + "\n";
    return kExitUsage;
  }
  if (DWORD e = TestSpeakers(device, positions)) {
    std::string reason;
    if (e == ERROR_BAD_COMMAND) {
      reason = "surround is off; turn it on with 'quillonctl set surround 1'";
    } else if (e == ERROR_INVALID_PARAMETER) {
      DWORD mask = 0;
      reason = "a position is not in the speaker configuration";
      // The configuration is read only to enrich the message: 0x3 adds " (FL FR)". If this read
      // fails too, the sentence goes without it, and the error reported is still the first one.
      if (GetSpeakerConfig(device, mask) == 0) reason += " (" + speakerNames(mask) + ")";
    }
    return reportFailure("cannot test the speakers", "TestSpeakers", e, output, DeviceErrorStage::Request,
                         reason);
  }
  std::vector<std::string> names;
  // The names come from the bits and not from the words, so "fl" is reported as FL.
  for (DWORD bit : positions) names.push_back(speakerName(bit));
  if (output.json) {
    JsonWriter json;
    // Without positions the array is empty, which in this record means every speaker but LFE was
    // asked for.
    json.beginObject().key("positions").beginArray();
    for (const std::string& n : names) json.value(n);
    output.out += json.endArray().endObject().text() + "\n";
  } else if (names.empty()) {
    output.out += "a noise burst at every speaker but LFE, one after another\n";
  } else {
    std::string list;
    // Positions FL and FR read "a noise burst at FL, then FR".
    for (const std::string& n : names) list += (list.empty() ? "" : ", then ") + n;
    output.out += "a noise burst at " + list + "\n";
  }
  return 0;
}

// Builds one entry per setting from the table: the name in a column of 18 characters, beside it
// what get and set take, and below it what the setting is.
std::string settingsHelp() {
  constexpr size_t kColumn = 18;
  const std::string indent(kColumn, ' ');
  std::string text;
  for (const Command& c : commands()) {
    std::string line = "  " + std::string(c.name);
    // Pads the name to the column. resize also cuts, so with the two leading spaces a name may
    // have at most 16 characters; the longest now, interface-link, has 14.
    line.resize(kColumn, ' ');
    if (!c.set) {
      line += "read only";
      // Compares the pointers, not the texts. A setting without a key must therefore use kNothing
      // itself; a literal with the same words could count as a key.
      if (c.keyWords != kNothing) line += std::string(", get takes ") + c.keyWords;
    } else if (c.keyWords != kNothing) {
      // The case of eq-band, whose get and set take different words: each gets its own line.
      line += std::string("get takes ") + c.keyWords + ";\n" + indent + "set takes " +
              c.valueWords;
    } else {
      line += c.valueWords;
    }
    if (c.about) line += "\n" + indent + c.about;
    // Indents every further line of the entry. After a newline at position p the 18 spaces go in
    // at p + 1, unless they are there already, and the search resumes at p + 19, just behind them.
    // This lets the texts in the table break lines without spaces of their own.
    for (size_t at = 0; (at = line.find('\n', at)) != std::string::npos; at += kColumn + 1) {
      if (line.compare(at + 1, kColumn, indent) != 0) line.insert(at + 1, indent);
    }
    text += line + "\n";
  }
  return text;
}

// The common end of a command whose call failed: a line for stderr in every case, a record for
// stdout with json, and kExitFailure returned so that callers can return it directly. givenReason,
// if not empty, replaces the description made from the code, the stage and output.socketPath, so
// socketPath has to be filled in beforehand.
int reportFailure(std::string_view what, std::string_view operation, DWORD error,
                  CommandOutput& output, DeviceErrorStage stage,
                  std::string_view givenReason) {
  const std::string reason =
      !givenReason.empty()
          ? std::string(givenReason)
          : DescribeDeviceError(error, stage, output.socketPath);
  output.err += "quillonctl: " + std::string(what) + ": " + reason + "\n";
  if (output.json) {
    output.out += JsonWriter()
                      .beginObject()
                      .key("error")
                      .value(int64_t{error})
                      .key("name")
                      .value(win32ErrorName(error))
                      .key("operation")
                      .value(operation)
                      .key("message")
                      .value(reason)
                      .endObject()
                      .text() +
                  "\n";
  }
  return kExitFailure;
}

// Turns an event code and its raw payload into one line without a newline. Which bytes are read
// follows from the event's EventFormat alone, and no length is passed in, so the payload must be
// as long as its format says: 40 bytes for the ten levels of EQBandsChanged, 16 for Clipping.
std::string describeEvent(std::string_view time, QuillonDriverEvents event, const void* payload,
                          bool json) {
  // The cast makes a negative code a very large number, so one comparison covers both ends before
  // the code is used as an index.
  const bool known = static_cast<uint32_t>(event) < kEventCodeCount;
  // A code that is neither in the table nor the daemon's own gets the name "Unknown" and no
  // fields, so its payload is not touched.
  const EventFormat format = known                             ? kEventFormats[event]
                             : event == kSonavexdClippingEvent ? kClippingFormat
                                                               : EventFormat{"Unknown", {}};
  auto i32 = [&](size_t index) {
    int32_t v;
    // Copied byte by byte because the payload is raw memory that need not be aligned for an
    // int32_t.
    std::memcpy(&v, static_cast<const uint8_t*>(payload) + 4 * index, 4);
    return v;
  };
  // The record and the text are built side by side in one pass over the fields, and the last line
  // returns one of them.
  JsonWriter writer;
  writer.beginObject().key("time").value(time).key("event").value(format.name);
  // The code is part of the record only; it lets a reader tell unknown events apart.
  writer.key("code").value(int64_t{event});
  std::string text = std::string(time) + " " + format.name + " ";
  bool first = true;
  for (const EventField& field : format.fields) {
    if (!field.key) continue;
    writer.key(field.key);
    text += (first ? "" : " ") + std::string(field.key) + "=";
    first = false;
    if (field.kind == EventField::Count64) {
      uint64_t count;
      // Takes both halves at once. For Clipping, total is in bytes 0 to 7 and samples in bytes 8
      // to 15, although samples is printed first.
      std::memcpy(&count, static_cast<const uint8_t*>(payload) + 4 * field.from, 8);
      writer.value(static_cast<int64_t>(count));
      text += std::to_string(count);
      continue;
    }
    std::vector<int32_t> values;
    // count is at least 1 for every field in the tables, so values[0] below exists.
    for (size_t i = 0; i < field.count; ++i) values.push_back(i32(field.from + i));
    // Masks go through an unsigned type: with the top bit set, 0x80000000 is written as 2147483648
    // and not as a negative number.
    const auto mask = static_cast<uint32_t>(values[0]);
    if (field.kind == EventField::List) {
      writer.array(values);
    } else {
      writer.value(field.kind == EventField::Mask ? int64_t{mask} : int64_t{values[0]});
    }
    // A change of band 3 to level -4 ends as "EQBandChanged band=3 level=-4".
    text += field.kind == EventField::List   ? joined(values)
            : field.kind == EventField::Mask ? maskText(mask)
                                             : std::to_string(values[0]);
  }
  return json ? writer.endObject().text() : text;
}

}  // namespace quillon
