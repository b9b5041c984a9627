#include "tools/quillonctl_commands.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "devicelib/speaker_config.h"
#include "devicelib/win32/socket_transport.h"
#include "protocol/nt_status.h"
#include "tools/json_writer.h"

namespace quillon {

using win32::BOOL;
using win32::DWORD;
using win32::LONG;
using Words = std::vector<std::string>;

namespace {

// ---- values and their words -------------------------------------------------------------------

struct BandLevel {
  DWORD band = 0;
  LONG level = 0;
};

struct Formats {
  _QuillonSupportedDataFormats record;
  uint32_t maskCount = 0;  // masks of the record to print
};

bool parseList(const std::string& text, size_t count, long min, long max, std::vector<long>& out) {
  out.clear();
  size_t start = 0;
  while (true) {
    const size_t comma = text.find(',', start);
    long v;
    if (!parseNumber(text.substr(start, comma - start), min, max, v)) return false;
    out.push_back(v);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out.size() == count;
}

bool parseFlag(const Words& words, BOOL& value) {
  long v;
  if (words.size() != 1 || !parseNumber(words[0], INT32_MIN, INT32_MAX, v)) return false;
  value = static_cast<BOOL>(v);
  return true;
}

bool parseMask(const Words& words, DWORD& value) {
  long v;
  if (words.size() != 1 || !parseNumber(words[0], 0, 0xFFFFFFFF, v)) return false;
  value = static_cast<DWORD>(v);
  return true;
}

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

bool parseBands(const Words& words, std::array<LONG, kEqBandCount>& levels) {
  std::vector<long> list;
  if (words.size() != 1 || !parseList(words[0], kEqBandCount, INT32_MIN, INT32_MAX, list)) {
    return false;
  }
  for (size_t i = 0; i < kEqBandCount; ++i) levels[i] = static_cast<LONG>(list[i]);
  return true;
}

bool parseBand(const Words& words, BandLevel& value) {
  long band;
  if (words.size() != 1 || !parseNumber(words[0], 0, 0xFFFFFFFF, band)) return false;
  value.band = static_cast<DWORD>(band);
  return true;
}

bool parseBandLevel(const Words& words, BandLevel& value) {
  long level;
  if (words.size() != 2 || !parseBand({words[0]}, value) ||
      !parseNumber(words[1], INT32_MIN, INT32_MAX, level)) {
    return false;
  }
  value.level = static_cast<LONG>(level);
  return true;
}

bool parsePl2Settings(const Words& words, _QuillonPL2Settings& settings) {
  std::vector<long> list;
  if (words.size() != 1 || !parseList(words[0], 7, INT32_MIN, INT32_MAX, list)) return false;
  int32_t* fields[7] = {&settings.mode,   &settings.param1, &settings.param2, &settings.param3,
                        &settings.param4, &settings.param5, &settings.param6};
  for (int i = 0; i < 7; ++i) *fields[i] = static_cast<int32_t>(list[i]);
  return true;
}

// ---- printers ----------------------------------------------------------------------------------

std::string hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", value);
  return text;
}

template <class Numbers>
std::string joined(const Numbers& numbers) {
  std::string out;
  for (auto n : numbers) {
    if (!out.empty()) out += ',';
    out += std::to_string(n);
  }
  return out;
}

// {"name": value} as JSON, the value alone as text.
void printNumber(std::string_view name, long value, std::string text, CommandOutput& output) {
  if (output.json) {
    output.out += JsonWriter().beginObject().key(name).value(int64_t{value}).endObject().text();
  } else {
    output.out += text;
  }
  output.out += '\n';
}

void printFlag(std::string_view name, const BOOL& value, CommandOutput& output) {
  printNumber(name, value, std::to_string(value), output);
}

void printPercent(std::string_view name, const DWORD& value, CommandOutput& output) {
  printNumber(name, value, std::to_string(value), output);
}

void printMask(std::string_view name, const DWORD& mask, CommandOutput& output) {
  printNumber(name, mask, hex(mask), output);
}

void printText(std::string_view name, const std::string& text, CommandOutput& output) {
  output.out += output.json ? JsonWriter().beginObject().key(name).value(text).endObject().text()
                            : text;
  output.out += '\n';
}

void printBands(std::string_view name, const std::array<LONG, kEqBandCount>& levels,
                CommandOutput& output) {
  output.out += output.json ? JsonWriter().beginObject().key(name).array(levels).endObject().text()
                            : joined(levels);
  output.out += '\n';
}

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
  const std::pair<const char*, uint32_t> fields[] = {
      {"maxChannels", r.maxChannels},           {"minSampleRate", r.minSampleRate},
      {"maxSampleRate", r.maxSampleRate},       {"minBitsPerSample", r.minBitsPerSample},
      {"maxBitsPerSample", r.maxBitsPerSample}};
  const std::vector<uint32_t> masks(r.masks, r.masks + f.maskCount);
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
  for (uint32_t mask : masks) list += (list.empty() ? "" : ",") + hex(mask);
  output.out += "masks " + list + "\n";
}

// ---- reads that hand out memory ----------------------------------------------------------------

DWORD readString(QuillonDevice& device, DWORD (QuillonDevice::*read)(win32::WCHAR**),
                 std::string& text) {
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
  formats.maskCount = std::min<uint32_t>(record->maskCount, kSupportedMaskCount);
  QuillonDevice::Free(record);
  return 0;
}

// ---- the table ---------------------------------------------------------------------------------

// One setting: T holds its value (and, for a get that takes words, its key on entry).
template <class T>
struct Setting {
  std::string_view name;
  const char* getOperation;
  DWORD (*get)(QuillonDevice&, T&);
  bool (*parseKey)(const Words&, T&);  // the words after the name of a get; null: none
  void (*print)(std::string_view name, const T&, CommandOutput&);
  const char* setOperation = nullptr;  // null: the setting is read-only
  DWORD (*set)(QuillonDevice&, T&) = nullptr;
  bool (*parseValue)(const Words&, T&) = nullptr;
};

using Action = std::function<int(QuillonDevice&, const Words&, CommandOutput&)>;

struct Command {
  std::string_view name;
  Action get;
  Action set;  // empty for a read-only setting
};

template <class T>
Command command(const Setting<T>& s) {
  Command c{s.name, [s](QuillonDevice& device, const Words& words, CommandOutput& output) {
              T value{};
              if (s.parseKey && !s.parseKey(words, value)) return kExitUsage;
              if (DWORD e = s.get(device, value)) return reportFailure(s.getOperation, e, output);
              s.print(s.name, value, output);
              return 0;
            }, {}};
  if (s.set) {
    c.set = [s](QuillonDevice& device, const Words& words, CommandOutput& output) {
      T value{};
      if (!s.parseValue(words, value)) return kExitUsage;
      if (DWORD e = s.set(device, value)) return reportFailure(s.setOperation, e, output);
      return 0;
    };
  }
  return c;
}

Setting<BOOL> flag(std::string_view name, const char* getOperation,
                   DWORD (*get)(QuillonDevice&, BOOL&), const char* setOperation,
                   DWORD (*set)(QuillonDevice&, BOOL&)) {
  return {name, getOperation, get, nullptr, printFlag, setOperation, set, parseFlag};
}

// ---- the headset's audio endpoints -----------------------------------------------------------

// Runs use on a bound endpoint of the type: ERROR_NOT_READY when no audio server answers,
// ERROR_NOT_FOUND when the headset's sink or microphone is not there.
template <class Use>
DWORD onEndpoint(QuillonDevice& device, EndpointType type, Use use) {
  EndpointSession session(device);
  if (session.error()) return session.error();
  if (session.audio().GetEndpointState(type) != EndpointStateActive) return ERROR_NOT_FOUND;
  return use(session.audio());
}

template <EndpointType type>
DWORD readVolume(QuillonDevice& device, DWORD& percent) {
  return onEndpoint(device, type, [&](AudioDevice& a) { return percent = a.GetVolume(type), 0u; });
}
template <EndpointType type>
DWORD writeVolume(QuillonDevice& device, DWORD& percent) {
  return onEndpoint(device, type,
                    [&](AudioDevice& a) { return a.SetVolume(type, percent) ? 0 : ERROR_GEN_FAILURE; });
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
Setting<DWORD> endpointVolume(std::string_view name) {
  return {name,         "GetVolume", readVolume<type>, nullptr,
          printPercent, "SetVolume", writeVolume<type>, parsePercent};
}
template <EndpointType type>
Setting<BOOL> endpointMute(std::string_view name) {
  return {name, "GetMute", readMute<type>, nullptr, printFlag, "SetMute", writeMute<type>, parseSwitch};
}

const std::vector<Command>& commands() {
  using D = QuillonDevice;
  static const std::vector<Command> table = {
      command(flag(
          "eq-state", "GetEQState", [](D& d, BOOL& v) { return d.GetEQState(v); }, "EnableEQ",
          [](D& d, BOOL& v) { return d.EnableEQ(v); })),
      command(Setting<std::array<LONG, kEqBandCount>>{
          "eq-bands", "GetEQBands",
          [](D& d, std::array<LONG, kEqBandCount>& v) { return d.GetEQBands(v.data()); },
          nullptr, printBands, "SetEQBands",
          [](D& d, std::array<LONG, kEqBandCount>& v) { return d.SetEQBands(v.data()); },
          parseBands}),
      command(Setting<BandLevel>{
          "eq-band", "GetEQSingleBand",
          [](D& d, BandLevel& v) { return d.GetEQSingleBand(v.band, v.level); }, parseBand,
          printBandLevel, "SetEQSingleBand",
          [](D& d, BandLevel& v) { return d.SetEQSingleBand(v.band, v.level); }, parseBandLevel}),
      command(flag(
          "dolby", "GetDolbyState", [](D& d, BOOL& v) { return d.GetDolbyState(v); },
          "SetDolbyState", [](D& d, BOOL& v) { return d.SetDolbyState(v); })),
      command(flag(
          "pl2", "GetDolbyPL2State", [](D& d, BOOL& v) { return d.GetDolbyPL2State(v); },
          "SetDolbyPL2State", [](D& d, BOOL& v) { return d.SetDolbyPL2State(v); })),
      command(Setting<_QuillonPL2Settings>{
          "pl2-settings", "GetDolbyPL2Settings",
          [](D& d, _QuillonPL2Settings& v) { return d.GetDolbyPL2Settings(v); }, nullptr,
          printPl2Settings, "SetDolbyPL2Settings",
          [](D& d, _QuillonPL2Settings& v) { return d.SetDolbyPL2Settings(v); },
          parsePl2Settings}),
      command(flag(
          "pl2-auto", "GetDolbyPL2Auto", [](D& d, BOOL& v) { return d.GetDolbyPL2Auto(v); },
          "SetDolbyPL2Auto", [](D& d, BOOL& v) { return d.SetDolbyPL2Auto(v); })),
      command(Setting<DWORD>{"channel-mask", "GetChannelMask",
                             [](D& d, DWORD& v) { return d.GetChannelMask(v); }, nullptr,
                             printMask}),
      command(Setting<std::string>{
          "version", "GetDriverVersion",
          [](D& d, std::string& v) { return readString(d, &D::GetDriverVersion, v); }, nullptr,
          printText}),
      command(Setting<Formats>{"formats", "GetDataFormatRange", readFormats, nullptr,
                               printFormats}),
      command(Setting<std::string>{
          "interface-link", "GetAudioInterface",
          [](D& d, std::string& v) { return readString(d, &D::GetAudioInterface, v); }, nullptr,
          printText}),
      command(Setting<DWORD>{"speakers", "GetSpeakerConfig",
                             [](D& d, DWORD& v) { return GetSpeakerConfig(d, v); }, nullptr,
                             printMask, "SetSpeakerConfig",
                             [](D& d, DWORD& v) { return SetSpeakerConfig(d, v); }, parseMask}),
      command(endpointVolume<EndpointRender>("volume")),
      command(endpointMute<EndpointRender>("mute")),
      command(endpointVolume<EndpointCapture>("mic-volume")),
      command(endpointMute<EndpointCapture>("mic-mute")),
  };
  return table;
}

const Command* findCommand(const Words& words) {
  if (words.empty()) return nullptr;
  for (const Command& c : commands()) {
    if (c.name == words[0]) return &c;
  }
  return nullptr;
}

// ---- events ------------------------------------------------------------------------------------

struct EventField {
  const char* key = nullptr;  // null: no field
  enum Kind { Number, Mask, List } kind = Number;
  size_t from = 0;  // first i32 of the payload
  size_t count = 1;
};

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

}  // namespace

EndpointSession::EndpointSession(QuillonDevice& device, IAudioDeviceHandler* handler) {
  win32::WCHAR* link = nullptr;
  error_ = device.GetAudioInterface(&link);
  if (error_ == 0) {
    audio_ = AudioDevice::Create(handler, link, link);
    if (!audio_) {
      error_ = ERROR_NOT_ENOUGH_MEMORY;
    } else if (!audio_->Initialize()) {
      error_ = ERROR_NOT_READY;  // no audio server answered
    }
  }
  QuillonDevice::FreeArray(link);
}

EndpointSession::~EndpointSession() { AudioDevice::Destroy(audio_); }

bool parseNumber(const std::string& text, long min, long max, long& out) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 0);
  if (errno || *end || v < min || v > max) return false;
  out = v;
  return true;
}

int getSetting(QuillonDevice& device, const Words& words, CommandOutput& output) {
  const Command* c = findCommand(words);
  if (!c) return kExitUsage;
  return c->get(device, Words(words.begin() + 1, words.end()), output);
}

int setSetting(QuillonDevice& device, const Words& words, CommandOutput& output) {
  const Command* c = findCommand(words);
  if (!c || !c->set) return kExitUsage;
  return c->set(device, Words(words.begin() + 1, words.end()), output);
}

int reportFailure(std::string_view operation, DWORD error, CommandOutput& output) {
  const std::string name(win32ErrorName(error));
  output.err += "quillonctl: " + std::string(operation) + " failed: error " +
                std::to_string(error) + " (" + name + ")\n";
  if (output.json) {
    output.out += JsonWriter()
                      .beginObject()
                      .key("error")
                      .value(int64_t{error})
                      .key("name")
                      .value(name)
                      .key("operation")
                      .value(operation)
                      .endObject()
                      .text() +
                  "\n";
  }
  return kExitFailure;
}

std::string describeEvent(std::string_view time, QuillonDriverEvents event, const void* payload,
                          bool json) {
  const bool known = static_cast<uint32_t>(event) < kEventCodeCount;
  const EventFormat format = known ? kEventFormats[event] : EventFormat{"Unknown", {}};
  auto i32 = [&](size_t index) {
    int32_t v;
    std::memcpy(&v, static_cast<const uint8_t*>(payload) + 4 * index, 4);
    return v;
  };
  JsonWriter writer;
  writer.beginObject().key("time").value(time).key("event").value(format.name);
  writer.key("code").value(int64_t{event});
  std::string text = std::string(time) + " " + format.name + " ";
  bool first = true;
  for (const EventField& field : format.fields) {
    if (!field.key) continue;
    std::vector<int32_t> values;
    for (size_t i = 0; i < field.count; ++i) values.push_back(i32(field.from + i));
    const auto mask = static_cast<uint32_t>(values[0]);
    writer.key(field.key);
    if (field.kind == EventField::List) {
      writer.array(values);
    } else {
      writer.value(field.kind == EventField::Mask ? int64_t{mask} : int64_t{values[0]});
    }
    text += (first ? "" : " ") + std::string(field.key) + "=";
    text += field.kind == EventField::List ? joined(values)
            : field.kind == EventField::Mask ? hex(mask)
                                             : std::to_string(values[0]);
    first = false;
  }
  return json ? writer.endObject().text() : text;
}

}  // namespace quillon
