// quillonctl: the command line of a headset's driver settings, over QuillonDevice.
//   quillonctl list
//   quillonctl [-d HEADSET] get eq-state|eq-bands|eq-band N|dolby|pl2|pl2-settings|pl2-auto|
//                               channel-mask|version|formats|interface-link|speakers
//   quillonctl [-d HEADSET] set eq-state 0|1 | eq-bands L0,...,L9 | eq-band N LEVEL |
//                               dolby 0|1 | pl2 0|1 | pl2-settings M,P1,...,P6 | pl2-auto 0|1 |
//                               speakers MASK
//   quillonctl [-d HEADSET] watch [--count N]
//   --json  machine-readable output
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "devicelib/quillon_device.h"
#include "devicelib/speaker_config.h"
#include "devicelib/win32/socket_transport.h"
#include "devicelib/win32/win32_platform.h"
#include "protocol/nt_status.h"

namespace quillon {
namespace {

using win32::BOOL;
using win32::DWORD;
using win32::LONG;

constexpr char kUsage[] =
    "usage: quillonctl [--json] list\n"
    "       quillonctl [--json] [-d HEADSET] get eq-state|eq-bands|eq-band N|dolby|pl2|\n"
    "                  pl2-settings|pl2-auto|channel-mask|version|formats|interface-link|speakers\n"
    "       quillonctl [--json] [-d HEADSET] set eq-state 0|1 | eq-bands L0,...,L9 |\n"
    "                  eq-band N LEVEL | dolby 0|1 | pl2 0|1 | pl2-settings M,P1,...,P6 |\n"
    "                  pl2-auto 0|1 | speakers MASK\n"
    "       quillonctl [--json] [-d HEADSET] watch [--count N]\n"
    "HEADSET is a name from 'quillonctl list' or a socket path.\n";

bool json = false;

int usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

// Prints a failed operation's Win32 error and returns the exit code.
int failure(const char* operation, DWORD error) {
  const std::string_view name = win32ErrorName(error);
  std::fprintf(stderr, "quillonctl: %s failed: error %u (%.*s)\n", operation, error,
               static_cast<int>(name.size()), name.data());
  if (json) {
    std::printf("{\"error\": %u, \"name\": \"%.*s\", \"operation\": \"%s\"}\n", error,
                static_cast<int>(name.size()), name.data(), operation);
  }
  return 1;
}

bool parseLong(const std::string& text, long min, long max, long& out) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 0);
  if (errno || *end || v < min || v > max) return false;
  out = v;
  return true;
}

bool parseList(const std::string& text, size_t count, long min, long max, std::vector<long>& out) {
  out.clear();
  size_t start = 0;
  while (true) {
    const size_t comma = text.find(',', start);
    long v;
    if (!parseLong(text.substr(start, comma - start), min, max, v)) return false;
    out.push_back(v);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out.size() == count;
}

std::string utf8(const char16_t* text) {
  std::u16string_view view(text);
  return win32::pathFromUtf16(view);
}

std::string joined(const LONG* values, size_t n, const char* sep) {
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    if (i) out += sep;
    out += std::to_string(values[i]);
  }
  return out;
}

std::string jsonString(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

void printValue(const char* key, long value) {
  if (json) {
    std::printf("{\"%s\": %ld}\n", key, value);
  } else {
    std::printf("%ld\n", value);
  }
}

// ---- events ----

const char* eventName(QuillonDriverEvents event) {
  switch (event) {
    case ChannelMaskChanged: return "ChannelMaskChanged";
    case EQStateChanged: return "EQStateChanged";
    case EQBandChanged: return "EQBandChanged";
    case EQBandsChanged: return "EQBandsChanged";
    case DolbyStateChanged: return "DolbyStateChanged";
    case PL2StateChanged: return "PL2StateChanged";
    case PL2SettingsChanged: return "PL2SettingsChanged";
    case SpeakerConfigChanged: return "SpeakerConfigChanged";
    case PL2AutoChanged: return "PL2AutoChanged";
  }
  return "Unknown";
}

// The payload of a record as "key=value ..." or as JSON members.
std::string describePayload(QuillonDriverEvents event, const void* payload) {
  auto i32 = [&](size_t index) {
    int32_t v;
    std::memcpy(&v, static_cast<const uint8_t*>(payload) + 4 * index, 4);
    return v;
  };
  auto field = [](const char* key, const std::string& value) {
    return json ? "\"" + std::string(key) + "\": " + value : std::string(key) + "=" + value;
  };
  const char* sep = json ? ", " : " ";
  auto list = [&](size_t from, size_t n) {
    std::string out = json ? "[" : "";
    for (size_t i = 0; i < n; ++i) {
      if (i) out += ",";
      out += std::to_string(i32(from + i));
    }
    return json ? out + "]" : out;
  };
  auto hex = [](uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, json ? "%u" : "0x%X", v);
    return std::string(buf);
  };
  switch (event) {
    case ChannelMaskChanged:
      return field("mask", hex(static_cast<uint32_t>(i32(0)))) + sep + field("dolby", std::to_string(i32(1)));
    case EQBandChanged:
      return field("band", std::to_string(i32(0))) + sep + field("level", std::to_string(i32(1)));
    case EQBandsChanged:
      return field("levels", list(0, 10));
    case PL2SettingsChanged:
      return field("mode", std::to_string(i32(0))) + sep + field("params", list(1, 6));
    case SpeakerConfigChanged:
      return field("channels", std::to_string(i32(0))) + sep + field("mask", hex(static_cast<uint32_t>(i32(1))));
    case EQStateChanged:
    case DolbyStateChanged:
    case PL2StateChanged:
    case PL2AutoChanged:
      return field("state", std::to_string(i32(0)));
  }
  return {};
}

// Written to when the watch should end (the count reached, a signal).
int wakePipe[2] = {-1, -1};
void wake() {
  const char c = 1;
  [[maybe_unused]] ssize_t n = ::write(wakePipe[1], &c, 1);
}

class Printer final : public IQuillonDeviceEventsListener {
 public:
  explicit Printer(long count) : remaining_(count) {}

  void OnQuillonDeviceEvent(win32::SYSTEMTIME t, QuillonDriverEvents event, void* payload) override {
    if (done()) return;
    char time[64];
    std::snprintf(time, sizeof time, "%04u-%02u-%02u %02u:%02u:%02u.%03u", t.wYear, t.wMonth,
                  t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
    const std::string details = describePayload(event, payload);
    if (json) {
      std::printf("{\"time\": \"%s\", \"event\": \"%s\", \"code\": %u%s%s}\n", time,
                  eventName(event), static_cast<unsigned>(event), details.empty() ? "" : ", ",
                  details.c_str());
    } else {
      std::printf("%s %s %s\n", time, eventName(event), details.c_str());
    }
    std::fflush(stdout);
    if (remaining_ > 0 && --remaining_ == 0) {
      finished_.store(true);
      wake();
    }
  }
  bool done() const { return finished_.load(); }

 private:
  long remaining_;  // 0: no limit
  std::atomic<bool> finished_{false};
};

void onSignal(int) { wake(); }

int watch(QuillonDevice& device, Printer& printer) {
  std::fprintf(stderr, "quillonctl: watching\n");
  signal(SIGINT, onSignal);
  signal(SIGTERM, onSignal);
  while (!printer.done()) {
    pollfd p{wakePipe[0], POLLIN, 0};
    const int ready = ::poll(&p, 1, 1000);
    if (ready > 0) break;
    // Once a second: a daemon or headset that went away ends the watch.
    BOOL state;
    if (ready == 0) {
      if (DWORD e = device.GetEQState(state)) return failure("watch", e);
    }
  }
  return 0;
}

// ---- commands ----

int get(QuillonDevice& device, const std::vector<std::string>& args) {
  if (args.empty()) return usage();
  const std::string& what = args[0];
  BOOL state = 0;
  if (what == "eq-state") {
    if (DWORD e = device.GetEQState(state)) return failure("GetEQState", e);
    printValue("eq-state", state);
  } else if (what == "dolby") {
    if (DWORD e = device.GetDolbyState(state)) return failure("GetDolbyState", e);
    printValue("dolby", state);
  } else if (what == "pl2") {
    if (DWORD e = device.GetDolbyPL2State(state)) return failure("GetDolbyPL2State", e);
    printValue("pl2", state);
  } else if (what == "pl2-auto") {
    if (DWORD e = device.GetDolbyPL2Auto(state)) return failure("GetDolbyPL2Auto", e);
    printValue("pl2-auto", state);
  } else if (what == "eq-bands") {
    LONG levels[10];
    if (DWORD e = device.GetEQBands(levels)) return failure("GetEQBands", e);
    if (json) {
      std::printf("{\"eq-bands\": [%s]}\n", joined(levels, 10, ", ").c_str());
    } else {
      std::printf("%s\n", joined(levels, 10, ",").c_str());
    }
  } else if (what == "eq-band") {
    long band;
    if (args.size() != 2 || !parseLong(args[1], 0, 0xFFFFFFFF, band)) return usage();
    LONG level;
    if (DWORD e = device.GetEQSingleBand(static_cast<DWORD>(band), level))
      return failure("GetEQSingleBand", e);
    if (json) {
      std::printf("{\"band\": %ld, \"level\": %d}\n", band, level);
    } else {
      std::printf("%d\n", level);
    }
  } else if (what == "pl2-settings") {
    _QuillonPL2Settings s;
    if (DWORD e = device.GetDolbyPL2Settings(s)) return failure("GetDolbyPL2Settings", e);
    const LONG values[7] = {s.mode, s.param1, s.param2, s.param3, s.param4, s.param5, s.param6};
    if (json) {
      std::printf("{\"mode\": %d, \"params\": [%s]}\n", s.mode, joined(values + 1, 6, ", ").c_str());
    } else {
      std::printf("%s\n", joined(values, 7, ",").c_str());
    }
  } else if (what == "channel-mask") {
    DWORD mask;
    if (DWORD e = device.GetChannelMask(mask)) return failure("GetChannelMask", e);
    if (json) {
      std::printf("{\"channel-mask\": %u}\n", mask);
    } else {
      std::printf("0x%X\n", mask);
    }
  } else if (what == "version") {
    win32::WCHAR* text = nullptr;
    if (DWORD e = device.GetDriverVersion(&text)) return failure("GetDriverVersion", e);
    const std::string version = utf8(text);
    QuillonDevice::FreeArray(text);
    if (json) {
      std::printf("{\"version\": %s}\n", jsonString(version).c_str());
    } else {
      std::printf("%s\n", version.c_str());
    }
  } else if (what == "interface-link") {
    win32::WCHAR* text = nullptr;
    if (DWORD e = device.GetAudioInterface(&text)) return failure("GetAudioInterface", e);
    const std::string link = utf8(text);
    QuillonDevice::FreeArray(text);
    if (json) {
      std::printf("{\"interface-link\": %s}\n", jsonString(link).c_str());
    } else {
      std::printf("%s\n", link.c_str());
    }
  } else if (what == "formats") {
    _QuillonSupportedDataFormats* f = nullptr;
    if (DWORD e = device.GetDataFormatRange(&f)) return failure("GetDataFormatRange", e);
    std::string masks;
    for (uint32_t i = 0; i < f->maskCount && i < kSupportedMaskCount; ++i) {
      char buf[16];
      std::snprintf(buf, sizeof buf, json ? "%s%u" : "%s0x%X", i ? (json ? ", " : ",") : "",
                    f->masks[i]);
      masks += buf;
    }
    if (json) {
      std::printf(
          "{\"maxChannels\": %u, \"minSampleRate\": %u, \"maxSampleRate\": %u, "
          "\"minBitsPerSample\": %u, \"maxBitsPerSample\": %u, \"masks\": [%s]}\n",
          f->maxChannels, f->minSampleRate, f->maxSampleRate, f->minBitsPerSample,
          f->maxBitsPerSample, masks.c_str());
    } else {
      std::printf(
          "maxChannels %u\nminSampleRate %u\nmaxSampleRate %u\nminBitsPerSample %u\n"
          "maxBitsPerSample %u\nmasks %s\n",
          f->maxChannels, f->minSampleRate, f->maxSampleRate, f->minBitsPerSample,
          f->maxBitsPerSample, masks.c_str());
    }
    QuillonDevice::Free(f);
  } else if (what == "speakers") {
    DWORD mask = 0;
    if (DWORD e = GetSpeakerConfig(device, mask)) return failure("GetSpeakerConfig", e);
    if (json) {
      std::printf("{\"speakers\": %u}\n", mask);
    } else {
      std::printf("0x%X\n", mask);
    }
  } else {
    return usage();
  }
  return 0;
}

int set(QuillonDevice& device, const std::vector<std::string>& args) {
  if (args.size() < 2) return usage();
  const std::string& what = args[0];
  long v = 0;
  auto flag = [&](const char* op, DWORD (QuillonDevice::*fn)(BOOL)) {
    if (args.size() != 2 || !parseLong(args[1], INT32_MIN, INT32_MAX, v)) return usage();
    if (DWORD e = (device.*fn)(static_cast<BOOL>(v))) return failure(op, e);
    return 0;
  };
  if (what == "eq-state") return flag("EnableEQ", &QuillonDevice::EnableEQ);
  if (what == "dolby") return flag("SetDolbyState", &QuillonDevice::SetDolbyState);
  if (what == "pl2") return flag("SetDolbyPL2State", &QuillonDevice::SetDolbyPL2State);
  if (what == "pl2-auto") return flag("SetDolbyPL2Auto", &QuillonDevice::SetDolbyPL2Auto);
  std::vector<long> list;
  if (what == "eq-bands") {
    // The driver judges the range; the command line only refuses what is not a number.
    if (args.size() != 2 || !parseList(args[1], 10, INT32_MIN, INT32_MAX, list)) return usage();
    LONG levels[10];
    for (int i = 0; i < 10; ++i) levels[i] = static_cast<LONG>(list[i]);
    if (DWORD e = device.SetEQBands(levels)) return failure("SetEQBands", e);
    return 0;
  }
  if (what == "eq-band") {
    long band, level;
    if (args.size() != 3 || !parseLong(args[1], 0, 0xFFFFFFFF, band) ||
        !parseLong(args[2], INT32_MIN, INT32_MAX, level)) {
      return usage();
    }
    if (DWORD e = device.SetEQSingleBand(static_cast<DWORD>(band), static_cast<LONG>(level)))
      return failure("SetEQSingleBand", e);
    return 0;
  }
  if (what == "pl2-settings") {
    if (args.size() != 2 || !parseList(args[1], 7, INT32_MIN, INT32_MAX, list)) return usage();
    _QuillonPL2Settings s;
    int32_t* fields[7] = {&s.mode, &s.param1, &s.param2, &s.param3, &s.param4, &s.param5, &s.param6};
    for (int i = 0; i < 7; ++i) *fields[i] = static_cast<int32_t>(list[i]);
    if (DWORD e = device.SetDolbyPL2Settings(s)) return failure("SetDolbyPL2Settings", e);
    return 0;
  }
  if (what == "speakers") {
    if (args.size() != 2 || !parseLong(args[1], 0, 0xFFFFFFFF, v)) return usage();
    if (DWORD e = SetSpeakerConfig(device, static_cast<DWORD>(v)))
      return failure("SetSpeakerConfig", e);
    return 0;
  }
  return usage();
}

int list(win32::SocketTransport& transport) {
  const auto headsets = transport.presentInterfaces(kControlInterfaceClass);
  if (json) std::printf("[");
  for (size_t i = 0; i < headsets.size(); ++i) {
    const std::string name = win32::pathFromUtf16(headsets[i].instanceId);
    const std::string path = win32::pathFromUtf16(headsets[i].path);
    if (json) {
      std::printf("%s{\"name\": %s, \"path\": %s}", i ? ", " : "", jsonString(name).c_str(),
                  jsonString(path).c_str());
    } else {
      std::printf("%s\t%s\n", name.c_str(), path.c_str());
    }
  }
  if (json) std::printf("]\n");
  return 0;
}

int run(int argc, char** argv) {
  std::vector<std::string> args;
  std::string headset;
  long count = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--json") {
      json = true;
    } else if (arg == "-d" || arg == "--device") {
      if (++i >= argc) return usage();
      headset = argv[i];
    } else if (arg == "--count") {
      if (++i >= argc || !parseLong(argv[i], 1, INT32_MAX, count)) return usage();
    } else if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else {
      args.push_back(arg);
    }
  }
  if (args.empty()) return usage();
  const std::string command = args[0];
  args.erase(args.begin());

  win32::SocketTransport transport;
  if (command == "list") return args.empty() ? list(transport) : usage();
  if (command != "get" && command != "set" && command != "watch") return usage();
  if (command == "watch" && !args.empty()) return usage();

  std::string path = headset;
  if (headset.empty()) {
    const auto headsets = transport.presentInterfaces(kControlInterfaceClass);
    if (headsets.size() != 1) {
      std::fprintf(stderr, headsets.empty() ? "quillonctl: no headset is served in %s\n"
                                            : "quillonctl: several headsets; choose one with -d:\n",
                   transport.directory().c_str());
      for (const auto& h : headsets) {
        std::fprintf(stderr, "  %s\n", win32::pathFromUtf16(h.instanceId).c_str());
      }
      return failure("choosing the headset",
                     headsets.empty() ? ERROR_FILE_NOT_FOUND : ERROR_INVALID_PARAMETER);
    }
    path = win32::pathFromUtf16(headsets[0].path);
  } else if (headset.find('/') == std::string::npos) {
    path = transport.directory() + "/" + headset;
  }

  if (::pipe2(wakePipe, O_CLOEXEC) != 0) return failure("pipe", ERROR_NOT_ENOUGH_MEMORY);
  win32::Win32Platform api(transport);
  Printer printer(count);
  QuillonDevice device(api);
  const std::u16string wide = win32::pathToUtf16(path);
  if (DWORD e = device.Open(wide.c_str(), command == "watch" ? &printer : nullptr)) {
    std::fprintf(stderr, "quillonctl: cannot open %s\n", path.c_str());
    return failure("Open", e);
  }
  if (command == "get") return get(device, args);
  if (command == "set") return set(device, args);
  return watch(device, printer);
}

}  // namespace
}  // namespace quillon

int main(int argc, char** argv) { return quillon::run(argc, argv); }
