// How quillonctl watch prints an event record and a change of an endpoint's volume.
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "protocol/daemon_requests.h"
#include "protocol/speaker_layouts.h"
#include "tools/json_writer.h"
#include "tools/quillonctl_commands.h"
#include "tools/quillonctl_text.h"

namespace quillon {

using win32::BOOL;
using win32::DWORD;

namespace {

// ---- events ------------------------------------------------------------------------------------

struct EventField {
  const char* key = nullptr;  // null: no field
  enum Kind { Number, Mask, List, Count64 } kind = Number;
  // Counted in four-byte words, not bytes: from = 2 starts at byte 8 of the payload.
  size_t from = 0;  // first i32 of the payload (a Count64 takes two)
  size_t count = 1;
};

// The layout of one event's payload as describeEvent walks it. A row with one field leaves the
// second slot's key null, and that slot is skipped. A row's place in the table is its event code,
// so a new row belongs at the index of its code.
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
  // Any type other than EndpointRender is printed as the microphone.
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
  return std::string(time) + " EndpointVolumeChanged endpoint=" + endpoint +
         " volume=" + std::to_string(volume) + " mute=" + std::to_string(mute);
}

std::string describeEvent(std::string_view time, QuillonDriverEvents event, const void* payload,
                          bool json) {
  // The cast turns a negative code into a large number, so one comparison bounds the table index
  // at both ends.
  const bool known = static_cast<uint32_t>(event) < kEventCodeCount;
  // The table is tried first, then the daemon's own event. A code that is neither gets the name
  // Unknown and no fields, so its payload is not read.
  const EventFormat format = known                             ? kEventFormats[event]
                             : event == kSonavexdClippingEvent ? kClippingFormat
                                                               : EventFormat{"Unknown", {}};
  // Copies rather than casts the pointer, because the payload's alignment is not known here.
  // i32(2) reads bytes 8 to 11; the caller must supply every word the event's row names.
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
    writer.key(field.key);
    text += (first ? "" : " ") + std::string(field.key) + "=";
    first = false;
    // A 64-bit count spans two words: Clipping has its total in bytes 0 to 7 and its samples in
    // bytes 8 to 15, though the row prints samples first.
    if (field.kind == EventField::Count64) {
      uint64_t count;
      std::memcpy(&count, static_cast<const uint8_t*>(payload) + 4 * field.from, 8);
      writer.value(static_cast<int64_t>(count));
      text += std::to_string(count);
      continue;
    }
    std::vector<int32_t> values;
    for (size_t i = 0; i < field.count; ++i) values.push_back(i32(field.from + i));
    // There is a first value because count is at least 1 in every row. Going through uint32_t
    // keeps a mask with its top bit set positive in the JSON: 0x80000000 is written as 2147483648.
    const auto mask = static_cast<uint32_t>(values[0]);
    if (field.kind == EventField::List) {
      writer.array(values);
    } else {
      writer.value(field.kind == EventField::Mask ? int64_t{mask} : int64_t{values[0]});
    }
    text += field.kind == EventField::List   ? joined(values)
            : field.kind == EventField::Mask ? maskText(mask)
                                             : std::to_string(values[0]);
  }
  // Both forms were built in the same pass, so they carry the fields in the same order.
  return json ? writer.endObject().text() : text;
}

}  // namespace quillon
