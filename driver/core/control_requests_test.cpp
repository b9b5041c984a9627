/*
 * Drives ControlRequestHandler through bufferedTransfer and checks the answer, the bytes handed
 * back, the stored settings, the events and the stream flags. A Device joins real settings and
 * stream lists to a fake link source and is itself the event sink, so it can capture the record at
 * the moment an event is raised. The table runs one request per row on a fresh Device, while
 * separate tests cover a repeated set, the common length guard and seeded random requests.
 * Comparisons rest on Stored copies taken around a request and on guard bytes behind the caller's
 * buffer.
 */
#include "driver/core/control_requests.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "driver/core/buffered_transfer.h"

namespace quillon {
namespace {

using Bytes = std::vector<uint8_t>;

// Lays the values out as consecutive 4-byte words in host byte order, the form in which requests,
// replies and event payloads are compared; i32s({3, 12}) gives 8 bytes.
Bytes i32s(std::initializer_list<int32_t> values) {
  Bytes out(values.size() * 4);
  std::memcpy(out.data(), std::data(values), out.size());
  return out;
}

// Copies the object representation, so T must be trivially copyable and any padding would take
// part in comparisons.
template <class T>
Bytes bytesOf(const T& value) {
  Bytes out(sizeof value);
  std::memcpy(out.data(), &value, sizeof value);
  return out;
}

Bytes utf16(std::u16string_view text) {
  Bytes out(text.size() * 2);
  std::memcpy(out.data(), text.data(), out.size());
  return out;
}

// Everything a request may change, as plain values.
struct Stored {
  // The initial values here do not matter to the tests, since of() overwrites each member. A
  // setting added to the record and changeable by a request must be added both here and in of(),
  // or its changes go unnoticed.
  int32_t eqEnabled = 1;
  std::array<int32_t, kEqBandCount> eqBands{};
  int32_t dolbyState = 0;
  int32_t pl2State = 0;
  _QuillonPL2Settings pl2Settings;
  int32_t pl2Auto = 0;

  // Atomics cannot be copied or compared as a group, so each is loaded into a plain member. The
  // loads are separate, which gives a consistent picture here because the tests send requests from
  // one thread.
  static Stored of(const DriverSettings& s) {
    Stored out;
    out.eqEnabled = s.eqEnabled.load();
    for (uint32_t i = 0; i < kEqBandCount; ++i) out.eqBands[i] = s.eqBands[i].load();
    out.dolbyState = s.dolbyState.load();
    out.pl2State = s.pl2State.load();
    out.pl2Settings = s.loadPl2Settings();
    out.pl2Auto = s.pl2Auto.load();
    return out;
  }
  friend bool operator==(const Stored&, const Stored&) = default;
};

}  // namespace
// Lives in quillon itself, with the unnamed namespace closed around it, because GoogleTest finds
// PrintTo by argument-dependent lookup in the namespace of ControlResult. std::dec undoes std::hex
// so that information prints in decimal.
void PrintTo(const ControlResult& r, std::ostream* os) {
  *os << "{" << ntStatusName(r.status) << " 0x" << std::hex << r.status << std::dec << ", "
      << r.information << "}";
}
namespace {

// Owns a copy of the payload bytes, so an event can still be compared after the request that
// raised it has returned.
struct Event {
  uint32_t code;
  Bytes payload;
  friend bool operator==(const Event&, const Event&) = default;
};

// 71 UTF-16 units, so kLinkBytes is 142; the reply carries no terminator and the count must not
// include one.
constexpr std::u16string_view kLink =
    u"\\??\\USB#VID_6F3D&PID_5E01#7&1a2b#{6994ad04-93ef-11d0-a3cc-00a0c9223196}";
constexpr uint32_t kLinkBytes = kLink.size() * 2;

struct Links final : InterfaceLinkSource {
  NTSTATUS status = STATUS_SUCCESS;
  std::u16string link{kLink};
  // Starts as the zero GUID, so the later comparison with KSCATEGORY_AUDIO fails if the handler
  // never asked or passed on a different class.
  GUID asked{};
  NTSTATUS firstInterfaceLink(const GUID& interfaceClass, std::u16string& out) override {
    asked = interfaceClass;
    // On a failing status out stays untouched, while asked is already recorded, so the class can
    // be checked for failed listings too.
    if (status == STATUS_SUCCESS) out = link;
    return status;
  }
};

// A device as the handler sees it: real settings and stream lists, a recording event sink.
struct Device final : EventSink {
  // Two active entries and one recycled entry let the tests see whether a flag reaches more than
  // the first entry of a list and both lists. The lists receive pointers to members of this same
  // object.
  Device() {
    streams.active.add(&activeA);
    streams.active.add(&activeB);
    streams.recycled.add(&recycled);
  }

  // Appends one element to each of four vectors, so index i describes the same event in events,
  // originators, storedAtRaise and flagsAtRaise. A new capture has to keep that pairing.
  void raiseEvent(uint32_t code, const void* payload, uint32_t size, Originator from) override {
    const auto* p = static_cast<const uint8_t*>(payload);
    events.push_back({code, Bytes(p, p + size)});
    originators.push_back(from);
    // The value is stored before it is announced, and streams hear of it only afterwards.
    storedAtRaise.push_back(Stored::of(settings));
    // ORs the flags of activeA and the recycled entry, so 0 means that none of those four was set
    // when the event was raised.
    flagsAtRaise.push_back(activeA.eqDirty.load() | activeA.pl2Dirty.load() |
                           recycled.eqDirty.load() | recycled.pl2Dirty.load());
  }

  bool allEqDirty() const { return activeA.eqDirty && activeB.eqDirty && recycled.eqDirty; }
  bool allPl2Dirty() const { return activeA.pl2Dirty && activeB.pl2Dirty && recycled.pl2Dirty; }
  // Differs from negating the two checks above: those turn false as soon as one entry is unmarked,
  // whereas this one finds a single stray flag on any of the three entries.
  bool anyFlag() const {
    for (const StreamEntry* e : {&activeA, &activeB, &recycled})
      if (e->eqDirty || e->pl2Dirty) return true;
    return false;
  }

  DriverSettings settings;
  StreamLists streams;
  StreamEntry activeA, activeB, recycled;
  Links links;
  // Keeps references to the members above and to this object as the sink, so a Device has to stay
  // where it was constructed.
  ControlRequestHandler handler{settings, *this, streams, links};
  std::vector<Event> events;
  std::vector<Originator> originators;
  std::vector<Stored> storedAtRaise;
  std::vector<uint32_t> flagsAtRaise;
};

constexpr uint32_t kGuard = 16;
// Fills the whole caller buffer and not just the guard area, so an unexpected write inside the
// caller's length shows up as well.
constexpr uint8_t kGuardByte = 0xA5;
// Only the address matters: it stands for the sending handle, and the tests check that each event
// carries the same pointer.
const int kSender = 0;
constexpr Originator kFrom = &kSender;

// Sends one request through the buffered transfer into a caller buffer with guard bytes.
struct Sent {
  TransferResult transfer;
  Bytes output;  // the caller's buffer, outputLength bytes plus guard bytes
};

// The buffer is longer than the span that describes it. With outputLength 20 it holds 36 bytes and
// the transfer is told of 20; with 0 the span is empty and the 16 guard bytes remain.
Sent send(Device& device, uint32_t code, const Bytes& input, uint32_t outputLength) {
  Sent sent;
  sent.output.assign(outputLength + kGuard, kGuardByte);
  sent.transfer = bufferedTransfer(device.handler, code, input,
                                   std::span<uint8_t>(sent.output.data(), outputLength), kFrom);
  return sent;
}

// One request with everything it may affect. The dirty flags come last with defaults, so rows that
// expect no stream to be marked can leave them out.
struct Row {
  const char* name;
  // Runs before the expected state is captured, so whatever it changes counts as the starting
  // point and not as an effect of the request.
  void (*setup)(Device&);
  uint32_t code;
  Bytes input;
  uint32_t outputLength;
  // Its information is compared even when nothing is copied: SetBandTop expects 8 here with an
  // empty output, because the caller offered 0 bytes.
  ControlResult expected;
  Bytes output;  // what the caller's buffer must start with; its size is the copied count
  void (*expectStored)(Stored&);  // applied to the state before the request
  // The complete list in order; an empty list asserts that the request raised nothing, as when a
  // set repeats the stored value.
  std::vector<Event> events;
  bool eqDirty = false;
  bool pl2Dirty = false;
};

void none(Device&) {}
void unchanged(Stored&) {}

// Each field differs from the defaults 1, 0, 7, 0, 1, 0, 0, so a field that failed to be stored
// would show. Values such as -999 and 12345 also pin down that this request accepts them without a
// range check.
const _QuillonPL2Settings kOtherPl2{2, -999, 12345, 3, 0, 1, 7};

// clang-format off
const Row kRows[] = {
    {"VersionExact", none, IOCTL_QUILLON_GET_DRIVER_VERSION, {}, 16, {STATUS_SUCCESS, 16},
     utf16(u"1.0.0.30"), unchanged, {}},
    {"VersionLargeBufferNoTerminator", none, IOCTL_QUILLON_GET_DRIVER_VERSION, {}, 256,
     {STATUS_SUCCESS, 16}, utf16(u"1.0.0.30"), unchanged, {}},
    {"VersionShortOverflows", none, IOCTL_QUILLON_GET_DRIVER_VERSION, {}, 8,
     {STATUS_BUFFER_OVERFLOW, 4}, Bytes(4, 0), unchanged, {}},
    {"GetTwoByteOutput", none, IOCTL_QUILLON_GET_DRIVER_VERSION, {}, 2,
     {STATUS_BUFFER_TOO_SMALL, 0}, {}, unchanged, {}},
    {"LinkFirstOfClass", none, IOCTL_QUILLON_GET_INTERFACE_LINK, bytesOf(KSCATEGORY_AUDIO), 2048,
     {STATUS_SUCCESS, kLinkBytes}, utf16(kLink), unchanged, {}},
    {"LinkShortInput", none, IOCTL_QUILLON_GET_INTERFACE_LINK, Bytes(15, 1), 2048,
     {STATUS_INVALID_PARAMETER, 4}, {}, unchanged, {}},
    {"LinkNoneEnabled", [](Device& d) { d.links.link.clear(); }, IOCTL_QUILLON_GET_INTERFACE_LINK,
     bytesOf(KSCATEGORY_AUDIO), 2048, {STATUS_OBJECT_NAME_NOT_FOUND, 4}, {}, unchanged, {}},
    {"LinkListingFails", [](Device& d) { d.links.status = STATUS_INSUFFICIENT_RESOURCES; },
     IOCTL_QUILLON_GET_INTERFACE_LINK, bytesOf(KSCATEGORY_AUDIO), 2048,
     {STATUS_INSUFFICIENT_RESOURCES, 4}, {}, unchanged, {}},
    // The needed size goes back in information; only the caller's 20 bytes are copied.
    {"LinkOverflowCopiesOnlyCallerLength", none, IOCTL_QUILLON_GET_INTERFACE_LINK,
     bytesOf(KSCATEGORY_AUDIO), 20, {STATUS_BUFFER_OVERFLOW, kLinkBytes},
     [] { Bytes b = bytesOf(KSCATEGORY_AUDIO); b.resize(20, 0); return b; }(), unchanged, {}},
    {"FormatsBeforeDataRanges", none, IOCTL_QUILLON_GET_DATA_FORMAT_RANGE, {}, 1024,
     {STATUS_SUCCESS, 48}, i32s({48, 0, 0, 0, 0, 0, 5, 0x3, 0x3F, 0x60F, 0xFF, 0x63F}),
     unchanged, {}},
    {"FormatsFilled",
     [](Device& d) {
       // Setting two fields to distinct values shows where they land: 8 is expected in the second
       // word of the reply and 48000 in the fourth, while the words after the fifth field stay as
       // in FormatsBeforeDataRanges.
       d.settings.supportedFormats->maxChannels = 8;
       d.settings.supportedFormats->maxSampleRate = 48000;
     },
     IOCTL_QUILLON_GET_DATA_FORMAT_RANGE, {}, 48, {STATUS_SUCCESS, 48},
     i32s({48, 8, 0, 48000, 0, 0, 5, 0x3, 0x3F, 0x60F, 0xFF, 0x63F}), unchanged, {}},
    // Nothing of the record is written, and no more than the caller's 20 bytes go back.
    {"FormatsShortOverflowCopiesNothing", none, IOCTL_QUILLON_GET_DATA_FORMAT_RANGE, {}, 20,
     {STATUS_BUFFER_OVERFLOW, 48}, Bytes(20, 0), unchanged, {}},
    {"FormatsRecordMissing", [](Device& d) { d.settings.supportedFormats.reset(); },
     IOCTL_QUILLON_GET_DATA_FORMAT_RANGE, {}, 1024, {STATUS_INSUFFICIENT_RESOURCES, 4}, {},
     unchanged, {}},
    {"ChannelMask", [](Device& d) { d.settings.activeChannelMask = 0x633; },
     IOCTL_QUILLON_GET_CHANNEL_MASK, {}, 4, {STATUS_SUCCESS, 4}, i32s({0x633}), unchanged, {}},
    {"EqState", none, IOCTL_QUILLON_GET_EQ_STATE, {}, 4, {STATUS_SUCCESS, 4}, i32s({1}),
     unchanged, {}},
    {"EqBands", [](Device& d) { d.settings.eqBands[0] = -12, d.settings.eqBands[9] = 12; },
     IOCTL_QUILLON_GET_EQ_BANDS, {}, 64, {STATUS_SUCCESS, 40},
     i32s({-12, 0, 0, 0, 0, 0, 0, 0, 0, 12}), unchanged, {}},
    {"EqBandsShortOutput", none, IOCTL_QUILLON_GET_EQ_BANDS, {}, 20, {STATUS_BUFFER_TOO_SMALL, 4},
     {}, unchanged, {}},
    {"SingleBand", [](Device& d) { d.settings.eqBands[3] = 7; }, IOCTL_QUILLON_GET_EQ_SINGLE_BAND,
     i32s({3}), 4, {STATUS_SUCCESS, 4}, i32s({7}), unchanged, {}},
    // No input: the index is read from zeroed buffer bytes, so band 0 answers.
    {"SingleBandNoInputReadsZeroIndex", [](Device& d) { d.settings.eqBands[0] = -5; },
     IOCTL_QUILLON_GET_EQ_SINGLE_BAND, {}, 4, {STATUS_SUCCESS, 4}, i32s({-5}), unchanged, {}},
    {"SingleBandIndex10", none, IOCTL_QUILLON_GET_EQ_SINGLE_BAND, i32s({10}), 4,
     {STATUS_INVALID_PARAMETER, 4}, {}, unchanged, {}},
    {"DolbyState", [](Device& d) { d.settings.dolbyState = 5; }, IOCTL_QUILLON_GET_DOLBY_STATE, {},
     4, {STATUS_SUCCESS, 4}, i32s({5}), unchanged, {}},
    {"Pl2State", [](Device& d) { d.settings.pl2State = 1; }, IOCTL_QUILLON_GET_DOLBY_PL2_STATE, {},
     4, {STATUS_SUCCESS, 4}, i32s({1}), unchanged, {}},
    {"Pl2SettingsDefaults", none, IOCTL_QUILLON_GET_DOLBY_PL2_SETTINGS, {}, 28,
     {STATUS_SUCCESS, 28}, i32s({1, 0, 7, 0, 1, 0, 0}), unchanged, {}},
    {"Pl2SettingsShortOutput", none, IOCTL_QUILLON_GET_DOLBY_PL2_SETTINGS, {}, 27,
     {STATUS_BUFFER_TOO_SMALL, 4}, {}, unchanged, {}},
    {"Pl2Auto", [](Device& d) { d.settings.pl2Auto = -1; }, IOCTL_QUILLON_GET_DOLBY_PL2_AUTO, {}, 4,
     {STATUS_SUCCESS, 4}, i32s({-1}), unchanged, {}},

    {"EnableEqOff", none, IOCTL_QUILLON_ENABLE_EQ, i32s({0}), 0, {STATUS_SUCCESS, 4}, {},
     [](Stored& s) { s.eqEnabled = 0; }, {{EQStateChanged, i32s({0})}}},
    {"EnableEqSameValue", none, IOCTL_QUILLON_ENABLE_EQ, i32s({1}), 0, {STATUS_SUCCESS, 4}, {},
     unchanged, {}},
    {"EnableEqTwoCountsAsChange", none, IOCTL_QUILLON_ENABLE_EQ, i32s({2}), 0, {STATUS_SUCCESS, 4},
     {}, [](Stored& s) { s.eqEnabled = 2; }, {{EQStateChanged, i32s({2})}}},
    {"SetBands", none, IOCTL_QUILLON_SET_EQ_BANDS, i32s({-12, -1, 0, 1, 2, 3, 4, 5, 6, 12}), 0,
     {STATUS_SUCCESS, 40}, {},
     [](Stored& s) { s.eqBands = {-12, -1, 0, 1, 2, 3, 4, 5, 6, 12}; },
     {{EQBandsChanged, i32s({-12, -1, 0, 1, 2, 3, 4, 5, 6, 12})}}, true},
    {"SetBandsEqualToStored", [](Device& d) { d.settings.eqBands[4] = 3; },
     IOCTL_QUILLON_SET_EQ_BANDS, i32s({0, 0, 0, 0, 3, 0, 0, 0, 0, 0}), 0, {STATUS_SUCCESS, 40}, {},
     unchanged, {}},
    {"SetBandsOneAt13", none, IOCTL_QUILLON_SET_EQ_BANDS, i32s({1, 1, 1, 1, 1, 1, 1, 1, 1, 13}), 0,
     {STATUS_INVALID_PARAMETER, 40}, {}, unchanged, {}},
    {"SetBandsOneAtMinus13", none, IOCTL_QUILLON_SET_EQ_BANDS,
     i32s({-13, 1, 1, 1, 1, 1, 1, 1, 1, 1}), 0, {STATUS_INVALID_PARAMETER, 40}, {}, unchanged, {}},
    {"SetBandsShortInput", none, IOCTL_QUILLON_SET_EQ_BANDS, i32s({1, 1, 1, 1, 1, 1, 1, 1, 1}), 0,
     {STATUS_BUFFER_TOO_SMALL, 4}, {}, unchanged, {}},
    {"SetBandTop", none, IOCTL_QUILLON_SET_EQ_SINGLE_BAND, i32s({3, 12}), 0, {STATUS_SUCCESS, 8},
     {}, [](Stored& s) { s.eqBands[3] = 12; }, {{EQBandChanged, i32s({3, 12})}}, true},
    {"SetBandLevel13", none, IOCTL_QUILLON_SET_EQ_SINGLE_BAND, i32s({3, 13}), 0,
     {STATUS_INVALID_PARAMETER, 4}, {}, unchanged, {}},
    {"SetBandIndex10", none, IOCTL_QUILLON_SET_EQ_SINGLE_BAND, i32s({10, 1}), 0,
     {STATUS_INVALID_PARAMETER, 4}, {}, unchanged, {}},
    {"SetBandSameLevel", [](Device& d) { d.settings.eqBands[9] = -4; },
     IOCTL_QUILLON_SET_EQ_SINGLE_BAND, i32s({9, -4}), 0, {STATUS_SUCCESS, 4}, {}, unchanged, {}},
    {"SetBandFourByteInput", none, IOCTL_QUILLON_SET_EQ_SINGLE_BAND, i32s({3}), 0,
     {STATUS_INVALID_PARAMETER, 4}, {}, unchanged, {}},
    {"SetDolby", none, IOCTL_QUILLON_SET_DOLBY_STATE, i32s({1}), 0, {STATUS_SUCCESS, 4}, {},
     [](Stored& s) { s.dolbyState = 1; }, {{DolbyStateChanged, i32s({1})}}},
    {"SetDolbySame", none, IOCTL_QUILLON_SET_DOLBY_STATE, i32s({0}), 0, {STATUS_SUCCESS, 4}, {},
     unchanged, {}},
    {"SetPl2State", none, IOCTL_QUILLON_SET_DOLBY_PL2_STATE, i32s({7}), 0, {STATUS_SUCCESS, 4}, {},
     [](Stored& s) { s.pl2State = 7; }, {{PL2StateChanged, i32s({7})}}},
    {"SetPl2Auto", none, IOCTL_QUILLON_SET_DOLBY_PL2_AUTO, i32s({1}), 0, {STATUS_SUCCESS, 4}, {},
     [](Stored& s) { s.pl2Auto = 1; }, {{PL2AutoChanged, i32s({1})}}},
    {"SetPl2SettingsUncheckedValues", none, IOCTL_QUILLON_SET_DOLBY_PL2_SETTINGS,
     bytesOf(kOtherPl2), 0, {STATUS_SUCCESS, 28}, {},
     [](Stored& s) { s.pl2Settings = kOtherPl2; }, {{PL2SettingsChanged, bytesOf(kOtherPl2)}},
     false, true},
    {"SetPl2SettingsSame", none, IOCTL_QUILLON_SET_DOLBY_PL2_SETTINGS,
     bytesOf(_QuillonPL2Settings{}), 0, {STATUS_SUCCESS, 28}, {}, unchanged, {}},
    {"SetPl2SettingsShortInput", none, IOCTL_QUILLON_SET_DOLBY_PL2_SETTINGS, Bytes(24, 0), 0,
     {STATUS_BUFFER_TOO_SMALL, 4}, {}, unchanged, {}},
    // A set answer's information is no output; a 0-byte caller buffer gets nothing.
    {"SetAnswerNotCopiedPastOutput", none, IOCTL_QUILLON_SET_DOLBY_STATE, i32s({0}), 2,
     {STATUS_SUCCESS, 4}, Bytes{0, 0}, unchanged, {}},
    {"SetThreeByteInput", none, IOCTL_QUILLON_SET_DOLBY_STATE, Bytes(3, 1), 0,
     {STATUS_BUFFER_TOO_SMALL, 0}, {}, unchanged, {}},
    {"UnknownSetCode", none, IOCTL_QUILLON_SET_DOLBY_PL2_AUTO + 4, i32s({1}), 0,
     {STATUS_NOT_IMPLEMENTED, 4}, {}, unchanged, {}},
    {"UnknownSetCodeFailsGuardFirst", none, IOCTL_QUILLON_SET_DOLBY_PL2_AUTO + 4, {}, 0,
     {STATUS_BUFFER_TOO_SMALL, 0}, {}, unchanged, {}},
    {"LastRoutedCode", none, kLastRoutedCode, i32s({1}), 0, {STATUS_NOT_IMPLEMENTED, 4}, {},
     unchanged, {}},
    {"UnknownGetCode", none, IOCTL_QUILLON_GET_DOLBY_PL2_AUTO + 4, {}, 8,
     {STATUS_NOT_IMPLEMENTED, 4}, {}, unchanged, {}},
};
// clang-format on

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

// Each row becomes its own test with its own Device, so rows do not depend on their order.
class RequestTable : public ::testing::TestWithParam<Row> {};

TEST_P(RequestTable, AnswersStoresAndAnnounces) {
  const Row& row = GetParam();
  Device device;
  row.setup(device);
  // Captured after setup and then edited by the row, so expectStored names just the change. For
  // SetBandTop eqBands[3] goes from 0 to 12, and every other member must match the state before
  // the request.
  Stored expected = Stored::of(device.settings);
  row.expectStored(expected);

  const Sent sent = send(device, row.code, row.input, row.outputLength);

  EXPECT_EQ(sent.transfer.result, row.expected);
  EXPECT_EQ(sent.transfer.copied, row.output.size());
  EXPECT_EQ(Bytes(sent.output.begin(), sent.output.begin() + row.output.size()), row.output);
  // Starts after the expected output, not at outputLength, so unused room in the caller's buffer
  // is covered too. VersionLargeBufferNoTerminator offers 256 bytes and expects 16, so bytes 16 to
  // 271 must keep the guard value.
  for (size_t i = row.output.size(); i < sent.output.size(); ++i)
    ASSERT_EQ(sent.output[i], kGuardByte) << "caller byte " << i << " written";
  EXPECT_EQ(Stored::of(device.settings), expected);
  EXPECT_EQ(device.events, row.events);
  // Walks the events actually raised, since the comparison above does not stop the test when the
  // lists differ.
  for (size_t i = 0; i < device.events.size(); ++i) {
    EXPECT_EQ(device.originators[i], kFrom);
    EXPECT_EQ(device.storedAtRaise[i], expected) << "announced before stored";
    EXPECT_EQ(device.flagsAtRaise[i], 0u) << "stream flag raised before the event";
  }
  EXPECT_EQ(device.allEqDirty(), row.eqDirty);
  EXPECT_EQ(device.allPl2Dirty(), row.pl2Dirty);
  // A false result from the two checks above still allows one or two marked entries; when the row
  // expects no marking, this rules them out.
  if (!row.eqDirty && !row.pl2Dirty) {
    EXPECT_FALSE(device.anyFlag());
  }
  // A class GUID takes 16 bytes. LinkShortInput sends 15 and is left out, because there is no
  // complete class to compare.
  if (row.code == IOCTL_QUILLON_GET_INTERFACE_LINK && row.input.size() >= 16) {
    EXPECT_EQ(device.links.asked, KSCATEGORY_AUDIO);
  }
}

// The row name becomes part of the test name, so it must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Requests, RequestTable, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

// dolbyState starts at 0, so the first request is a change and the second repeats the stored
// value. The size is asserted first because indexing an empty vector would be undefined.
TEST(ControlRequests, SameSetTwiceRaisesOnce) {
  Device device;
  for (int i = 0; i < 2; ++i) send(device, IOCTL_QUILLON_SET_DOLBY_STATE, i32s({1}), 0);
  ASSERT_EQ(device.events.size(), 1u);
  EXPECT_EQ(device.events[0], (Event{DolbyStateChanged, i32s({1})}));
}

// Every routed request with no buffer or a buffer too short for the common guard.
TEST(ControlRequests, ShortBuffersFailTheGuardAndChangeNothing) {
  std::vector<uint32_t> codes;
  // This loop and the next go one number beyond the ranges that SeededRandomRequests treats as
  // known, and the two ends of the routed range are added after them. The guard has to answer
  // before the code is looked up.
  for (uint32_t f = 3000; f <= 3011; ++f) codes.push_back(getRequest(f));
  for (uint32_t f = 3504; f <= 3511; ++f) codes.push_back(setRequest(f));
  codes.push_back(kFirstRoutedCode);
  codes.push_back(kLastRoutedCode);
  for (uint32_t code : codes) {
    for (uint32_t length = 0; length < 4; ++length) {
      // A new Device for each length keeps a change made by one request from hiding in the
      // starting state of the next.
      Device device;
      const Stored before = Stored::of(device.settings);
      // The short side is the one the guard looks at; the other side is generous.
      const Bytes input = isSetCode(code) ? Bytes(length, 0x7F) : Bytes(64, 0x01);
      // For length 3, a set code sends 3 input bytes with 64 bytes of output room, and any other
      // code sends 64 input bytes with 3 of output room.
      const uint32_t outputLength = isSetCode(code) ? 64 : length;
      const Sent sent = send(device, code, input, outputLength);
      SCOPED_TRACE(::testing::Message() << std::hex << code << " length " << length);
      // Information 0 marks the common guard. A later length check reports 4 with the same status,
      // as in SetBandsShortInput, so the pair tells which check refused the request.
      EXPECT_EQ(sent.transfer.result, (ControlResult{STATUS_BUFFER_TOO_SMALL, 0}));
      EXPECT_EQ(sent.transfer.copied, 0u);
      EXPECT_EQ(Stored::of(device.settings), before);
      EXPECT_TRUE(device.events.empty());
      EXPECT_FALSE(device.anyFlag());
    }
  }
  // No system buffer at all.
  Device device;
  // Calls the handler directly, since a null buffer is allowed exactly when both lengths are 0.
  for (uint32_t code : codes)
    EXPECT_EQ(device.handler.handleControlRequest(code, nullptr, 0, 0, kFrom),
              (ControlResult{STATUS_BUFFER_TOO_SMALL, 0}));
}

// Sizes follow from 4-byte words: ten bands make 40, the seven PL2 fields make 28, and a single
// band sends its index and level in 8.
uint32_t payloadSizeOf(uint32_t event) {
  switch (event) {
    case EQStateChanged:
    case DolbyStateChanged:
    case PL2StateChanged:
    case PL2AutoChanged:
      return 4;
    case EQBandChanged:
      return 8;
    case EQBandsChanged:
      return 40;
    case PL2SettingsChanged:
      return 28;
    // An event code outside the list yields 0, so the size comparison in the random test fails if
    // such an event carries a payload.
    default:
      return 0;
  }
}

// Arbitrary codes, lengths and bytes: never a write past the caller's buffer, every stored
// value within its rules, a failure changes nothing, an event carries what was stored.
TEST(ControlRequests, SeededRandomRequests) {
  // The fixed seed replays the same requests on each run, so a reported iteration number can be
  // reproduced. Adding or removing a draw shifts everything after it.
  std::mt19937 random(20261215);
  // One Device serves all iterations, so requests meet states left by earlier ones; checks
  // therefore compare with copies taken just before each request.
  Device device;
  std::vector<uint32_t> known;
  for (uint32_t f = 3000; f <= 3010; ++f) known.push_back(getRequest(f));
  for (uint32_t f = 3504; f <= 3510; ++f) known.push_back(setRequest(f));

  for (int iteration = 0; iteration < 20000; ++iteration) {
    uint32_t code;
    // About a quarter of the codes come from the routed range, a quarter are arbitrary 32-bit
    // values, and the remaining half are picked from known.
    switch (random() % 4) {
      case 0:
        code = kFirstRoutedCode + random() % (kLastRoutedCode - kFirstRoutedCode + 1);
        break;
      case 1:
        code = random();
        break;
      default:
        code = known[random() % known.size()];
    }
    // Two draws in three stay below 48 bytes, close to the lengths the requests need, such as 40
    // for a full band set; the rest reach up to 299.
    const uint32_t inputLength = random() % 3 ? random() % 48 : random() % 300;
    const uint32_t outputLength = random() % 3 ? random() % 64 : random() % 300;
    Bytes input(inputLength);
    for (uint8_t& b : input) b = static_cast<uint8_t>(random());
    // Small values often, so that set requests get through their checks.
    for (size_t at = 0; at + 4 <= input.size(); at += 4)
      if (random() % 2) {
        // Gives -14 to 14: a draw of 26 becomes the accepted level 12, and 27 becomes 13, just
        // outside the range. Valid band indexes 0 to 9 are also covered.
        const int32_t small = static_cast<int32_t>(random() % 29) - 14;
        std::memcpy(&input[at], &small, 4);
      }

    const Stored before = Stored::of(device.settings);
    const size_t eventsBefore = device.events.size();
    const Sent sent = send(device, code, input, outputLength);
    const ControlResult result = sent.transfer.result;
    SCOPED_TRACE(::testing::Message() << "iteration " << iteration << " code " << std::hex << code);

    ASSERT_LE(sent.transfer.copied, outputLength);
    // The expected reply is unknown here, so only the bytes beyond the caller's length can be
    // checked.
    for (size_t i = outputLength; i < sent.output.size(); ++i)
      ASSERT_EQ(sent.output[i], kGuardByte);
    const Stored after = Stored::of(device.settings);
    for (int32_t level : after.eqBands) ASSERT_TRUE(level >= -12 && level <= 12);
    // STATUS_BUFFER_OVERFLOW is a warning, for which NT_SUCCESS is false, so it counts among the
    // answers that must change nothing.
    if (!NT_SUCCESS(result.status) || !isSetCode(code)) {
      ASSERT_EQ(after, before);
      ASSERT_EQ(device.events.size(), eventsBefore);
    }
    // A request raises at most one event, which is why looking at back() below is enough.
    ASSERT_LE(device.events.size(), eventsBefore + 1);
    if (device.events.size() > eventsBefore) {
      const Event& event = device.events.back();
      ASSERT_EQ(event.payload.size(), payloadSizeOf(event.code));
      // Equality with the state after the request shows that nothing more was stored once the
      // event had gone out.
      ASSERT_EQ(device.storedAtRaise.back(), after);
      ASSERT_NE(after, before);
    } else {
      // Together with the branch above this ties events to changes in both directions: an event
      // requires a changed record, and a changed record requires an event.
      ASSERT_EQ(after, before);
    }
  }
}

}  // namespace
}  // namespace quillon
