// quillonctl's settings: one row per setting, with the requests that read and change it, how
// its words are parsed and how it is printed; get, set and the help drawn from the rows.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>

#include "devicelib/speaker_config.h"
#include "devicelib/win32/socket_transport.h"
#include "protocol/daemon_requests.h"
#include "protocol/nt_status.h"
#include "protocol/speaker_layouts.h"
#include "tools/json_writer.h"
#include "tools/quillonctl_commands.h"
#include "tools/quillonctl_text.h"

namespace quillon {

using win32::BOOL;
using win32::DWORD;
using win32::LONG;
using Words = std::vector<std::string>;

namespace {

// ---- values and their words -------------------------------------------------------------------

struct BandLevel {
  // For a get, parseBand fills band alone and the read then fills level; for a set, parseBandLevel
  // fills both before the request is sent.
  DWORD band = 0;
  LONG level = 0;
};

// The value of the formats setting: a copy of the library's record, so nothing has to be freed
// after printing.
struct Formats {
  _QuillonSupportedDataFormats record;
  uint32_t maskCount = 0;  // masks of the record to print
};

// Splits at commas and succeeds only if there are exactly count numbers, each from min to max.
// "1,2" with count 2 gives the pieces "1" and "2"; "1,2," has a third, empty piece. The count is
// checked last, so out may hold part of a list when the result is false.
bool parseList(const std::string& text, size_t count, long min, long max, std::vector<long>& out) {
  out.clear();
  size_t start = 0;
  while (true) {
    const size_t comma = text.find(',', start);
    long v;
    // At the last piece comma is npos, and npos - start is still at least as long as what is left,
    // so substr takes the rest of the text.
    if (!parseNumber(text.substr(start, comma - start), min, max, v)) return false;
    out.push_back(v);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out.size() == count;
}

// The layouts set speakers takes by name, as the panel calls them.
constexpr std::string_view kSpeakerWords[] = {"stereo", "quad", "5.1", "7.1"};

// False for empty text, on which all_of alone would be true. The characters pass as unsigned char
// because isdigit is undefined for negative values.
bool isDecimal(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(),
                                      [](unsigned char c) { return std::isdigit(c); });
}

// A layout's name or a mask in hex, one of those the headset takes.
bool parseSpeakers(const Words& words, DWORD& value) {
  if (words.size() != 1) return false;
  // Lowercased in a copy, so Stereo and 0X3F are accepted as well as stereo and 0x3f, while
  // messages still quote the word as typed.
  std::string word = words[0];
  for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (std::find(std::begin(kSpeakerWords), std::end(kSpeakerWords), word) !=
      std::end(kSpeakerWords)) {
    // The result is dereferenced without a test, so every entry of kSpeakerWords must be a name
    // that speakerLayoutNamed knows.
    value = speakerLayoutNamed(word)->mask;
    return true;
  }
  // The 0x is required so that a decimal number is not taken for a mask: 63 is refused here
  // although 0x3F is the same value, and explainSpeakers then says why.
  if (!word.starts_with("0x") || !parseNumber(word, 0, 0xFFFFFFFF, value)) return false;
  // The quad mask is tested on its own, beside the masks that isSupportedSpeakerMask accepts.
  return value == kQuadSpeakerMask || isSupportedSpeakerMask(value);
}

// Runs only after parseSpeakers has refused the words, so a hex number that still parses here must
// be a mask the headset does not take. An empty result makes the caller print the general "takes"
// line instead.
std::string explainSpeakers(const Words& words) {
  if (words.size() != 1) return {};
  const std::string& word = words[0];
  // A plain 0 gets no hint about hex, since it would be no mask in either notation.
  if (isDecimal(word) && word != "0") {
    return "set speakers takes a mask in hex (0x3F), not the decimal '" + word + "'";
  }
  long v;
  // This word has not been lowercased, so both spellings of the prefix are tested.
  if ((word.starts_with("0x") || word.starts_with("0X")) && parseNumber(word, 0, 0xFFFFFFFF, v)) {
    // The list repeats what parseSpeakers accepts and has to change together with it.
    return "set speakers takes the masks 0x3, 0x33, 0x3F, 0x60F, 0xFF and 0x63F, not '" + word +
           "'";
  }
  return {};
}

// Writes value only when it returns true; 0 and 100 are both accepted.
bool parsePercent(const Words& words, DWORD& value) {
  long v;
  if (words.size() != 1 || !parseNumber(words[0], 0, 100, v)) return false;
  value = static_cast<DWORD>(v);
  return true;
}

// Takes the digits' value, not words: anything but a number from 0 to 1 is refused, "on" and "off"
// included.
bool parseSwitch(const Words& words, BOOL& value) {
  long v;
  if (words.size() != 1 || !parseNumber(words[0], 0, 1, v)) return false;
  value = static_cast<BOOL>(v);
  return true;
}

// All ten levels must be given in one word, so a space after a comma splits the list into several
// words and is refused. levels is written only after the whole list has passed.
bool parseBands(const Words& words, std::array<LONG, kEqBandCount>& levels) {
  std::vector<long> list;
  if (words.size() != 1 || !parseList(words[0], kEqBandCount, kEqLevelMin, kEqLevelMax, list)) {
    return false;
  }
  for (size_t i = 0; i < kEqBandCount; ++i) levels[i] = static_cast<LONG>(list[i]);
  return true;
}

// Used twice: as the key parser of "get eq-band" and for the first word of parseBandLevel. It
// leaves level untouched.
bool parseBand(const Words& words, BandLevel& value) {
  long band;
  if (words.size() != 1 || !parseNumber(words[0], 0, kEqBandCount - 1, band)) return false;
  value.band = static_cast<DWORD>(band);
  return true;
}

// Takes the band and the level as two separate words, such as "3 -4". When the level is refused
// value.band may already be set, so value is usable only after a true result.
bool parseBandLevel(const Words& words, BandLevel& value) {
  long level;
  // The size test comes first, so words[0] and words[1] exist by the time they are read.
  if (words.size() != 2 || !parseBand({words[0]}, value) ||
      !parseNumber(words[1], kEqLevelMin, kEqLevelMax, level)) {
    return false;
  }
  value.level = static_cast<LONG>(level);
  return true;
}

// What the help calls the fields of the decoder settings, in order.
constexpr const char* kPl2FieldNames[7] = {"M", "P1", "P2", "P3", "P4", "P5", "P6"};

// Checks in two stages: parseList only makes sure that there are seven numbers that fit an
// int32_t, then pl2FieldOutOfRange applies each field's own range. "1,0,7,0,1,0,0" gives mode 1,
// P2 7, P4 1 and zero for the rest. settings has already been overwritten when the second stage
// refuses.
bool parsePl2Settings(const Words& words, _QuillonPL2Settings& settings) {
  std::vector<long> list;
  if (words.size() != 1 || !parseList(words[0], 7, INT32_MIN, INT32_MAX, list)) return false;
  // kPl2Fields holds pointers to members in the order of the words, so the index i means the same
  // field here, in kPl2FieldNames and in kPl2FieldRanges.
  for (int i = 0; i < 7; ++i) settings.*kPl2Fields[i] = static_cast<int32_t>(list[i]);
  return pl2FieldOutOfRange(settings) < 0;
}

// A range of two neighbouring values reads as a choice: 0 and 1 give "0 or 1", while 0 and 7 give
// "0 to 7".
std::string rangeText(const Pl2FieldRange& r) {
  return r.max - r.min == 1 ? std::to_string(r.min) + " or " + std::to_string(r.max)
                            : std::to_string(r.min) + " to " + std::to_string(r.max);
}

// Names the first field out of its range, when the seven numbers are there.
std::string explainPl2Settings(const Words& words) {
  // The words are parsed again because explain receives only the words, not the value that
  // parsePl2Settings filled.
  _QuillonPL2Settings settings;
  std::vector<long> list;
  if (words.size() != 1 || !parseList(words[0], 7, INT32_MIN, INT32_MAX, list)) return {};
  for (int i = 0; i < 7; ++i) settings.*kPl2Fields[i] = static_cast<int32_t>(list[i]);
  const int bad = pl2FieldOutOfRange(settings);
  // Without a field to name there is nothing precise to say, and the empty result falls back to
  // the general line.
  if (bad < 0) return {};
  // For "1,9,7,0,1,0,0" the bad index is 1, and the line reads: set pl2-settings: P1 takes 0 to 7,
  // not 9 (in '1,9,7,0,1,0,0').
  return std::string("set pl2-settings: ") + kPl2FieldNames[bad] + " takes " +
         rangeText(kPl2FieldRanges[bad]) + ", not " + std::to_string(list[bad]) + " (in '" +
         words[0] + "')";
}

// ---- printers ----------------------------------------------------------------------------------

// {"name": value} as JSON, the value alone as text.
void printNumber(std::string_view name, long value, std::string text, CommandOutput& output) {
  // JSON gets the number itself and ignores text, so a mask of 0x3F appears there as 63.
  if (output.json) {
    output.out += JsonWriter().beginObject().key(name).value(int64_t{value}).endObject().text();
  } else {
    output.out += text;
  }
  output.out += '\n';
}

// Takes its value by const reference, as the other printers do, because the signature has to match
// Setting's print pointer for the same T.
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

// The setting's name is not used: the JSON has the keys band and level, and the text is the level
// alone, since the caller named the band.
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
  // The mode is printed apart from the six parameters, so they are gathered here in the order P1
  // to P6.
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
  // Copies only the masks that readFormats counted; the rest of the record's array is left out.
  const std::vector<uint32_t> masks(r.masks, r.masks + f.maskCount);
  // As JSON everything goes into one object on one line; as text each field has its own line, with
  // the masks last.
  if (output.json) {
    JsonWriter json;
    json.beginObject();
    for (const auto& [name, value] : fields) json.key(name).value(int64_t{value});
    output.out += json.key("masks").array(masks).endObject().text() + "\n";
    return;
  }
  for (const auto& [name, value] : fields) {
    output.out += std::string(name) + " " + std::to_string(value) + "\n";
  }
  std::string list;
  // The comma goes before every mask but the first, so none trails at the end.
  for (uint32_t mask : masks) list += (list.empty() ? "" : ",") + maskText(mask);
  output.out += "masks " + list + "\n";
}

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
    // No line end after the second number: the one below serves both forms.
    output.out += "totalSamples " + std::to_string(r.totalSamples) + "\nlastSecondSamples " +
                  std::to_string(r.lastSecondSamples);
  }
  output.out += '\n';
}

// ---- reads that hand out memory ----------------------------------------------------------------

DWORD readString(QuillonDevice& device, DWORD (QuillonDevice::*read)(win32::WCHAR**),
                 std::string& text) {
  win32::WCHAR* wide = nullptr;
  // Takes a pointer to member, so the version and the interface link share this code. On an error
  // it returns at once and leaves text as it was.
  if (DWORD e = (device.*read)(&wide)) return e;
  text = win32::pathFromUtf16(std::u16string_view(wide));
  // The text has been converted into its own string by now, so the array can go. Strings are
  // released with FreeArray, the formats record with Free.
  QuillonDevice::FreeArray(wide);
  return 0;
}

DWORD readFormats(QuillonDevice& device, Formats& formats) {
  _QuillonSupportedDataFormats* record = nullptr;
  if (DWORD e = device.GetDataFormatRange(&record)) return e;
  // The whole record is copied, so the library's own can be freed before this returns.
  formats.record = *record;
  // Limits the count the headset reported to kSupportedMaskCount, because printFormats uses it as
  // the length of the masks it copies.
  formats.maskCount = std::min<uint32_t>(record->maskCount, kSupportedMaskCount);
  QuillonDevice::Free(record);
  return 0;
}

// ---- the table ---------------------------------------------------------------------------------

// What a command takes after the setting's name, as its help and its messages say it.
constexpr const char* kNothing = "nothing more";
// Shared by the rows made with flag() and endpointMute(), all of which parse with parseSwitch.
constexpr const char* kOnOff = "0 or 1";

// One setting: T holds its value (and, for a get that takes words, its key on entry).
template <class T>
struct Setting {
  // The rows below fill these members by position, so their order must not change without changing
  // every row.
  std::string_view name;
  const char* getOperation;
  // T is passed by reference in both directions: it carries the key parsed from the words in, and
  // the value read out.
  DWORD (*get)(QuillonDevice&, T&);
  bool (*parseKey)(const Words&, T&);  // the words after the name of a get; null: none
  const char* keyWords;                // what parseKey accepts, in words
  void (*print)(std::string_view name, const T&, CommandOutput&);
  const char* setOperation = nullptr;  // null: the setting is read-only
  // command() looks at this pointer to decide whether the setting can be changed. A row that has
  // it needs parseValue and valueWords too, since both are then used without a test.
  DWORD (*set)(QuillonDevice&, T&) = nullptr;
  bool (*parseValue)(const Words&, T&) = nullptr;
  const char* valueWords = nullptr;  // what parseValue accepts, in words
  const char* about = nullptr;       // what the setting is, for the help; null: its name says it
  // A line more precise than "takes ..." for words parseValue refused; empty: none.
  std::string (*explain)(const Words&) = nullptr;
};

using Action = std::function<int(QuillonDevice&, const Words&, CommandOutput&)>;

// A Setting with its type T hidden inside the two actions, so that rows with different value types
// fit in one table. The words passed to an action no longer include the setting's name.
struct Command {
  std::string_view name;
  Action get;
  Action set;  // empty for a read-only setting
  const char* keyWords;
  const char* valueWords;  // null for a read-only setting
  const char* about;
};


// The one line a command's words get when they are not what it takes.
int badWords(std::string_view verb, std::string_view name, const char* takes, const Words& words,
             CommandOutput& output) {
  // takes ends up in the middle of a sentence. "set volume" with no value prints: quillonctl: set
  // volume takes a percentage from 0 to 100, and got nothing.
  output.err += "quillonctl: " + std::string(verb) + " " + std::string(name) + " takes " + takes +
                (words.empty() ? std::string(", and got nothing") : ", not " + quoted(words)) +
                "\n";
  return kExitUsage;
}

template <class T>
Command command(const Setting<T>& s) {
  // The lambdas capture s by copy, because the Setting passed in is a temporary that is gone once
  // the table has been built.
  Command c{s.name,
            [s](QuillonDevice& device, const Words& words, CommandOutput& output) {
              T value{};
              // A setting without a key parser accepts no further words, so "get volume 5" is a
              // usage error and no request is sent.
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
  // For a read-only row set stays an empty function, which setSetting and settingsHelp test for.
  if (s.set) {
    c.set = [s](QuillonDevice& device, const Words& words, CommandOutput& output) {
      T value{};
      // The value is checked in full before the device is touched, so refused words change
      // nothing.
      if (!s.parseValue(words, value)) {
        const std::string why = s.explain ? s.explain(words) : std::string();
        if (why.empty()) return badWords("set", s.name, s.valueWords, words, output);
        output.err += "quillonctl: " + why + "\n";
        return kExitUsage;
      }
      // A successful change prints nothing; the return value of 0 is the only sign of it.
      if (DWORD e = s.set(device, value)) {
        return reportFailure("cannot change " + std::string(s.name), s.setOperation, e, output);
      }
      return 0;
    };
  }
  return c;
}

Setting<BOOL> flag(std::string_view name, const char* getOperation,
                   DWORD (*get)(QuillonDevice&, BOOL&), const char* setOperation,
                   DWORD (*set)(QuillonDevice&, BOOL&), const char* about) {
  // explain is not given and stays null, so a bad word for a switch gets the general "takes 0 or
  // 1" line.
  return {name,      getOperation, get, nullptr,     kNothing, printFlag,
          setOperation, set,       parseSwitch, kOnOff,      about};
}

// ---- the headset's audio endpoints -----------------------------------------------------------

// Runs use on a bound endpoint of the type: ERROR_NOT_READY when no audio server answers,
// ERROR_NOT_FOUND when the headset's sink or microphone is not there.
template <class Use>
DWORD onEndpoint(QuillonDevice& device, EndpointType type, Use use) {
  // Each read or change opens its own session, which lives until use has returned and is then
  // destroyed with its AudioDevice. use must not keep the reference it is given.
  EndpointSession session(device);
  if (session.error()) return session.error();
  // The audio server may have answered while this endpoint is still unbound, so the state is
  // tested separately, before use runs.
  if (session.audio().GetEndpointState(type) != EndpointStateActive) return ERROR_NOT_FOUND;
  return use(session.audio());
}

template <EndpointType type>
DWORD readVolume(QuillonDevice& device, DWORD& percent) {
  // The comma operator stores the volume in percent and then yields 0u, the success code that
  // onEndpoint passes on.
  return onEndpoint(device, type, [&](AudioDevice& a) { return percent = a.GetVolume(type), 0u; });
}
template <EndpointType type>
DWORD writeVolume(QuillonDevice& device, DWORD& percent) {
  return onEndpoint(device, type, [&](AudioDevice& a) {
    // SetVolume reports success as true, while the table expects 0 for success and an error code
    // otherwise.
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

template <EndpointType type>
Setting<DWORD> endpointVolume(std::string_view name, const char* about) {
  // Setting's members in order, with type fixed at compile time: get and set are plain function
  // pointers and could not carry it as captured data.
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
  // Built on the first call and kept until the program ends, so the pointers findCommand returns
  // stay valid. The help lists the settings in this order. The rows surround and dolby send the
  // same requests, so changing one changes what the other reads.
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

// Matches the first word exactly, including its case. Null stands for no words as well as for an
// unknown name; unknownSetting tells the two apart.
const Command* findCommand(const Words& words) {
  if (words.empty()) return nullptr;
  for (const Command& c : commands()) {
    if (c.name == words[0]) return &c;
  }
  return nullptr;
}

}  // namespace

// After a failure error() is nonzero and audio_ may still be null, so audio() may be called only
// once error() has returned 0.
EndpointSession::EndpointSession(QuillonDevice& device, IAudioDeviceHandler* handler) {
  win32::WCHAR* link = nullptr;
  error_ = device.GetAudioInterface(&link);
  if (error_ == 0) {
    // The same link is passed twice, for the sink and for the microphone.
    audio_ = AudioDevice::Create(handler, link, link);
    if (!audio_) {
      error_ = ERROR_NOT_ENOUGH_MEMORY;
    } else if (!audio_->Initialize()) {
      // The AudioDevice stays in audio_ although it did not initialize, and the destructor
      // destroys it.
      error_ = ERROR_NOT_READY;  // no audio server answered
    }
  }
  // Stands after Create and Initialize, so the link's text remains valid through both, and it runs
  // whichever branch was taken.
  QuillonDevice::FreeArray(link);
}

EndpointSession::~EndpointSession() { AudioDevice::Destroy(audio_); }

namespace {

int unknownSetting(std::string_view verb, const Words& words, CommandOutput& output) {
  // The verb is needed only when no name was given: a bare "set" prints "set needs the name of a
  // setting", a wrong name is quoted instead.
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
  // findCommand returns null for an empty list, so there is a first word to skip here.
  return c->get(device, Words(words.begin() + 1, words.end()), output);
}

int setSetting(QuillonDevice& device, const Words& words, CommandOutput& output) {
  const Command* c = findCommand(words);
  if (!c) return unknownSetting("set", words, output);
  // Must come before the call below: calling an empty std::function throws.
  if (!c->set) {
    output.err += "quillonctl: " + std::string(c->name) + " can only be read\n";
    return kExitUsage;
  }
  return c->set(device, Words(words.begin() + 1, words.end()), output);
}

std::string settingsHelp() {
  // The width of the name column. Two spaces and the name must fit in it, because resize below
  // would cut off a longer name; "interface-link" takes 16 of the 18.
  constexpr size_t kColumn = 18;
  const std::string indent(kColumn, ' ');
  std::string text;
  for (const Command& c : commands()) {
    std::string line = "  " + std::string(c.name);
    line.resize(kColumn, ' ');
    if (!c.set) {
      line += "read only";
      // Compares pointers, not text. It works because rows without a key use the constant kNothing
      // itself; a literal with the same words could count as a key here.
      if (c.keyWords != kNothing) line += std::string(", get takes ") + c.keyWords;
    } else if (c.keyWords != kNothing) {
      line += std::string("get takes ") + c.keyWords + ";\n" + indent + "set takes " +
              c.valueWords;
    } else {
      line += c.valueWords;
    }
    if (c.about) line += "\n" + indent + c.about;
    // Indents the continuation lines of the about texts, which are written without the column. A
    // line that already starts with the indent is left alone. Each step skips the line break and
    // the 18 spaces after it, 19 characters in all.
    for (size_t at = 0; (at = line.find('\n', at)) != std::string::npos; at += kColumn + 1) {
      if (line.compare(at + 1, kColumn, indent) != 0) line.insert(at + 1, indent);
    }
    // The last line end is added after the loop, so the next setting's line does not get indented.
    text += line + "\n";
  }
  return text;
}


}  // namespace quillon
