/*
 * Checks the event queue one rule at a time on a single thread, with a manual clock and test reads
 * that count completions, holds and mappings. The Queue fixture opens three handles and drives
 * reads, events and cancellations directly, so each interleaving is laid out step by step. The
 * Wired fixture puts the request handler in front of the queue and checks the records that set
 * requests produce. Test reads die before the fixture's queue, so a test that leaves one pending
 * must cancel it first.
 */
#include "driver/core/event_queue.h"

#include <gtest/gtest.h>

#include <memory>

#include "driver/core/buffered_transfer.h"
#include "driver/core/control_requests.h"
#include "driver/core/test_read.h"

namespace quillon {
namespace {

using testing::ManualClock;
using testing::ParsedRecord;
using testing::TestRead;

// The values are irrelevant; three separate objects give three distinct addresses to use as
// owners.
const int kA = 0, kB = 0, kC = 0;
constexpr Originator A = &kA, B = &kB, C = &kC;

int32_t valueOf(const ParsedRecord& record) {
  int32_t value;
  std::memcpy(&value, record.payload.data(), 4);
  return value;
}

// Starts each test with three open handles, none of which is a reader yet.
struct Queue : ::testing::Test {
  void SetUp() override {
    for (Originator owner : {A, B, C}) ASSERT_EQ(queue.createHandle(owner), STATUS_SUCCESS);
  }
  void raise(int32_t value, Originator from = nullptr, uint32_t code = DolbyStateChanged) {
    queue.raiseEvent(code, &value, 4, from);
  }
  // A read that goes pending, then an event that completes it: the handle is a reader with an
  // empty queue and no read pending. Call it before other handles read.
  void makeReader(Originator owner) {
    TestRead first(owner, 1024);
    ASSERT_EQ(queue.read(first), STATUS_PENDING);
    queue.raiseEvent(SpeakerConfigChanged, "\2\0\0\0\3\0\0\0", 8, nullptr);
    ASSERT_TRUE(first.done());
  }
  // Drops the returned status; tests look at the read itself, which may be finished or still
  // pending.
  std::unique_ptr<TestRead> read(Originator owner, uint32_t length = 1024) {
    auto r = std::make_unique<TestRead>(owner, length);
    queue.read(*r);
    return r;
  }

  ManualClock clock;
  EventQueue queue{clock};
};

TEST_F(Queue, EventsBeforeAnyReadAreLost) {
  raise(1);
  raise(2, A);
  // No handle has read yet, so raiseEvent returned early and neither event was stored.
  EXPECT_EQ(queue.handleState(A)->queuedCount, 0u);
  auto r = read(A);
  EXPECT_FALSE(r->done());
  EXPECT_EQ(queue.readerCount(), 1u);
  EXPECT_EQ(queue.totalPending(), 1u);
  // While it is pending, a read keeps one hold and one mapping; both must be back at zero after
  // completion.
  EXPECT_EQ(r->holds, 1);
  EXPECT_EQ(r->mappings, 1);

  clock.now = 555;
  raise(3);
  ASSERT_TRUE(r->done());
  EXPECT_EQ(r->status, STATUS_SUCCESS);
  // A 16-byte header plus the 4-byte value.
  EXPECT_EQ(r->information, 20u);
  const auto records = r->records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].code, DolbyStateChanged);
  EXPECT_EQ(records[0].time, 555u);
  EXPECT_EQ(valueOf(records[0]), 3);
  EXPECT_EQ(r->holds, 0);
  EXPECT_EQ(r->mappings, 0);
  EXPECT_FALSE(r->holdReleasedEarly);
  EXPECT_EQ(queue.totalPending(), 0u);
  EXPECT_EQ(queue.handleState(A)->queuedCount, 0u);
  // Being filled does not end the reader state, so events that come before the next read are
  // queued.
  EXPECT_TRUE(queue.handleState(A)->isReader);
}

TEST_F(Queue, FullQueueKeepsTheNewestHundredInOrder) {
  makeReader(A);
  // This raises 101 events. The last finds 100 queued and pushes out the one with value 0, leaving
  // 1 to 100.
  for (int32_t i = 0; i <= 100; ++i) raise(i);
  const HandleState state = *queue.handleState(A);
  EXPECT_EQ(state.queuedCount, 100u);
  EXPECT_EQ(state.droppedCount, 1u);

  // 20-byte records: 51 fit a 1024-byte read, the other 49 the next one.
  std::vector<int32_t> seen;
  for (uint32_t expected : {51u, 49u}) {
    auto r = read(A);
    ASSERT_TRUE(r->done());
    const auto records = r->records();
    EXPECT_EQ(records.size(), expected);
    EXPECT_EQ(r->information, expected * 20);
    for (const auto& record : records) seen.push_back(valueOf(record));
  }
  std::vector<int32_t> newest;
  for (int32_t i = 1; i <= 100; ++i) newest.push_back(i);
  EXPECT_EQ(seen, newest);
  auto next = read(A);
  EXPECT_FALSE(next->done());
  // Cancelled because the queue outlives this local read, and its destructor would otherwise reach
  // for a destroyed object.
  next->cancel(queue);
}

TEST_F(Queue, ReadTakesOnlyWholeRecords) {
  makeReader(A);
  const std::array<int32_t, 10> bands{};
  // Each record takes 16 + 40 = 56 bytes, so a 128-byte read holds two (112 bytes) and leaves 16
  // over.
  for (int i = 0; i < 3; ++i) queue.raiseEvent(EQBandsChanged, bands.data(), 40, nullptr);
  auto r = read(A, 128);
  ASSERT_TRUE(r->done());
  EXPECT_EQ(r->information, 112u);
  EXPECT_EQ(r->records().size(), 2u);
  // The 16 spare bytes would hold a header on its own, so an untouched byte here shows that the
  // size of the whole record is checked before anything is copied.
  EXPECT_EQ(r->buffer()[112], 0xEE) << "part of a third record written";
  EXPECT_EQ(queue.handleState(A)->queuedCount, 1u);
}

TEST_F(Queue, ShortReadIsRefusedWithTheNeededSize) {
  makeReader(A);
  raise(1);
  auto r = read(A, 100);
  ASSERT_TRUE(r->done());
  EXPECT_EQ(r->status, STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(r->information, 128u);
  // The refusal consumes nothing, so the caller can retry with a larger buffer and still get the
  // record.
  EXPECT_EQ(queue.handleState(A)->queuedCount, 1u);
  // C has not read before, and a refused read must not make it a reader.
  auto never = read(C, 100);
  EXPECT_FALSE(queue.handleState(C)->isReader);
  EXPECT_EQ(queue.readerCount(), 1u);
}

TEST_F(Queue, OriginatorIsSkipped) {
  auto ra = read(A);
  auto rb = read(B);
  raise(1, A);
  EXPECT_FALSE(ra->done());
  ASSERT_TRUE(rb->done());
  EXPECT_EQ(valueOf(rb->records().at(0)), 1);
  EXPECT_EQ(queue.handleState(A)->queuedCount, 0u);
  // No originator: everybody.
  raise(2);
  ASSERT_TRUE(ra->done());
  // One record, the second event: the first was neither delivered to A nor queued for it.
  EXPECT_EQ(ra->records().size(), 1u);
}

TEST_F(Queue, CancelledReaderCollectsNothingUntilItReadsAgain) {
  auto r = read(A);
  r->cancel(queue);
  ASSERT_TRUE(r->done());
  EXPECT_EQ(r->status, STATUS_CANCELLED);
  EXPECT_EQ(r->information, 0u);
  EXPECT_EQ(r->holds, 0);
  EXPECT_EQ(r->mappings, 0);
  // The cancelled read was the handle's last pending one, so cancelRead turned collecting off.
  EXPECT_EQ(queue.readerCount(), 0u);
  EXPECT_EQ(queue.totalPending(), 0u);
  raise(1);
  // This read pends because the event raised in between was not stored; it also makes A a reader
  // again.
  auto again = read(A);
  EXPECT_FALSE(again->done());
  again->cancel(queue);
}

TEST_F(Queue, CleanupCancelsReadsAndEmptiesTheQueue) {
  makeReader(A);
  raise(1);
  auto rb = read(B);
  EXPECT_EQ(queue.cancelAll(B), STATUS_SUCCESS);
  ASSERT_TRUE(rb->done());
  EXPECT_EQ(rb->status, STATUS_CANCELLED);
  EXPECT_EQ(rb->holds, 0);
  EXPECT_TRUE(queue.handleState(B)->isReader) << "cleanup leaves isReader";
  EXPECT_EQ(queue.handleState(A)->queuedCount, 1u) << "another handle's queue is kept";

  EXPECT_EQ(queue.cancelAll(A), STATUS_SUCCESS);
  EXPECT_EQ(queue.handleState(A)->queuedCount, 0u);
  // The clock's address serves as an owner that no handle has.
  EXPECT_EQ(queue.cancelAll(&clock), STATUS_NOT_FOUND);

  // Device removal: every handle.
  auto ra = read(A);
  auto rc = read(C);
  EXPECT_EQ(queue.cancelAll(nullptr), STATUS_SUCCESS);
  EXPECT_EQ(ra->status, STATUS_CANCELLED);
  EXPECT_EQ(rc->status, STATUS_CANCELLED);
  EXPECT_EQ(queue.totalPending(), 0u);
}

TEST_F(Queue, ReadOnUnknownHandle) {
  auto r = read(&clock);
  EXPECT_EQ(r->status, STATUS_NOT_FOUND);
  EXPECT_EQ(r->information, 0u);
  EXPECT_EQ(queue.readerCount(), 0u);
}

// Faults while making a read pending: it fails with the fault's status, nothing stays held,
// and the handle still counts as a reader.
TEST_F(Queue, PendingSetUpFaults) {
  // The cases fail at different steps: the first before a hold is taken, the other two with the
  // hold already held, which read() must then give back.
  struct Case {
    const char* name;
    void (*inject)(TestRead&);
    NTSTATUS expected;
  } cases[] = {
      {"hold", [](TestRead& r) { r.holdStatus = STATUS_DEVICE_REMOVED; }, STATUS_DEVICE_REMOVED},
      {"mapping", [](TestRead& r) { r.prepareStatus = STATUS_NO_MEMORY; }, STATUS_NO_MEMORY},
      {"locking", [](TestRead& r) { r.prepareStatus = STATUS_INVALID_PARAMETER; },
       STATUS_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestRead r(A, 1024);
    c.inject(r);
    EXPECT_EQ(queue.read(r), c.expected);
    // The read is completed with the same status that read() returns, and just once.
    EXPECT_EQ(r.completions, 1);
    EXPECT_EQ(r.status, c.expected);
    EXPECT_EQ(r.information, 0u);
    EXPECT_EQ(r.holds, 0);
    EXPECT_EQ(r.mappings, 0);
    EXPECT_EQ(queue.totalPending(), 0u);
    EXPECT_TRUE(queue.handleState(A)->isReader);
  }
}

TEST_F(Queue, UnmappableBufferFailsTheReadAndKeepsTheRecords) {
  makeReader(A);
  raise(1);
  auto r = std::make_unique<TestRead>(A, 1024);
  // The queue already has a record here, so the mapping fails inside read() itself, before
  // anything is removed.
  r->mapFails = true;
  EXPECT_EQ(queue.read(*r), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(r->information, 0u);
  EXPECT_EQ(queue.handleState(A)->queuedCount, 1u);

  // A pending read that cannot be mapped when the event comes: the event stays queued.
  auto rb = std::make_unique<TestRead>(B, 1024);
  rb->mapFails = true;
  ASSERT_EQ(queue.read(*rb), STATUS_PENDING);
  // raiseEvent claims the read, places no record in it and therefore appends the event to B's
  // queue, where the next read finds it.
  raise(2);
  ASSERT_TRUE(rb->done());
  EXPECT_EQ(rb->status, STATUS_UNSUCCESSFUL);
  EXPECT_EQ(rb->information, 0u);
  EXPECT_EQ(rb->holds, 0);
  EXPECT_EQ(rb->mappings, 0);
  auto next = read(B);
  ASSERT_TRUE(next->done());
  EXPECT_EQ(valueOf(next->records().at(0)), 2);
}

// installCancel reports the early cancellation and the queue then wins the claim, so it takes the
// read off the pending list and finishes it itself.
TEST_F(Queue, ReadCancelledBeforeItsRoutineIsInstalled) {
  TestRead r(A, 1024);
  r.cancelEarly();
  // The answer is STATUS_PENDING although the read is already complete by the time the call
  // returns.
  EXPECT_EQ(queue.read(r), STATUS_PENDING);
  EXPECT_EQ(r.completions, 1);
  EXPECT_EQ(r.status, STATUS_CANCELLED);
  EXPECT_EQ(r.holds, 0);
  EXPECT_EQ(r.mappings, 0);
  EXPECT_EQ(queue.totalPending(), 0u);
  EXPECT_EQ(queue.handleState(A)->pendingCount, 0u);
}

// The cancellation owns a read once it has cleared the routine; an event raised meanwhile
// leaves the read alone and queues the record instead.
TEST_F(Queue, EventDuringCancellationLeavesTheReadToIt) {
  TestRead r(A, 1024);
  ASSERT_EQ(queue.read(r), STATUS_PENDING);
  // Clears the cancel routine without going on to cancelRead, which holds open the window in which
  // the cancellation owns a read that is still linked to its handle.
  ASSERT_TRUE(r.beginCancel());
  raise(7);
  EXPECT_EQ(r.completions, 0);
  EXPECT_EQ(queue.handleState(A)->queuedCount, 1u);
  queue.cancelRead(r);
  EXPECT_EQ(r.completions, 1);
  EXPECT_EQ(r.status, STATUS_CANCELLED);
  EXPECT_EQ(queue.readerCount(), 0u);
  // Empties the queue but finds no read left to claim, so the completion count stays at one.
  EXPECT_EQ(queue.cancelAll(A), STATUS_SUCCESS);
  EXPECT_EQ(r.completions, 1);
}

TEST_F(Queue, EveryCopyOfAnEventCarriesOneTime) {
  // C has an empty queue and no pending read, so its copy is queued while A and B get theirs in
  // waiting reads.
  makeReader(C);
  auto ra = read(A);
  auto rb = read(B);
  const int before = clock.reads;
  clock.now = 42;
  raise(1);
  // Three handles take the event, yet the clock is read once for all of them.
  EXPECT_EQ(clock.reads - before, 1);
  EXPECT_EQ(ra->records().at(0).time, 42u);
  EXPECT_EQ(rb->records().at(0).time, 42u);
}

TEST_F(Queue, CloseFreesTheHandle) {
  makeReader(A);
  raise(1);
  EXPECT_EQ(queue.closeHandle(A), STATUS_SUCCESS);
  EXPECT_EQ(queue.handleCount(), 2u);
  EXPECT_FALSE(queue.handleState(A));
  // A was the only reader, and closing its handle takes it out of the count although its queue
  // still held a record.
  EXPECT_EQ(queue.readerCount(), 0u);
  EXPECT_EQ(queue.closeHandle(A), STATUS_NOT_FOUND);
  auto r = read(A);
  EXPECT_EQ(r->status, STATUS_NOT_FOUND);

  // A close without cleanup first still completes the read it finds.
  auto rb = read(B);
  // No cancelAll came first, so closeHandle has to claim the read, complete it as cancelled and
  // give back its hold.
  EXPECT_EQ(queue.closeHandle(B), STATUS_SUCCESS);
  EXPECT_EQ(rb->status, STATUS_CANCELLED);
  EXPECT_EQ(rb->holds, 0);
  EXPECT_EQ(queue.totalPending(), 0u);
  EXPECT_EQ(queue.readerCount(), 0u);
}

// The request handler and the queue together, as a device wires them.
struct Wired : ::testing::Test {
  struct NoLinks final : InterfaceLinkSource {
    NTSTATUS firstInterfaceLink(const GUID&, std::u16string&) override { return STATUS_SUCCESS; }
  };
  void SetUp() override {
    for (Originator owner : {A, B}) ASSERT_EQ(queue.createHandle(owner), STATUS_SUCCESS);
  }
  // Packs the values as consecutive 32-bit integers and sends them as coming from the given
  // handle, which the queue then leaves out.
  ControlResult send(Originator from, uint32_t code, std::vector<int32_t> values) {
    std::vector<uint8_t> input(values.size() * 4);
    std::memcpy(input.data(), values.data(), input.size());
    return bufferedTransfer(handler, code, input, {}, from).result;
  }

  ManualClock clock;
  EventQueue queue{clock};
  DriverSettings settings;
  StreamLists streams;
  NoLinks links;
  ControlRequestHandler handler{settings, queue, streams, links};
};

TEST_F(Wired, SenderNeverHearsItsOwnChange) {
  auto ra = std::make_unique<TestRead>(A, 1024);
  auto rb = std::make_unique<TestRead>(B, 1024);
  queue.read(*ra);
  queue.read(*rb);
  EXPECT_EQ(send(A, IOCTL_QUILLON_SET_DOLBY_STATE, {1}).status, STATUS_SUCCESS);
  // Sets the value that is already in place, so it succeeds without raising an event.
  EXPECT_EQ(send(A, IOCTL_QUILLON_SET_DOLBY_STATE, {1}).status, STATUS_SUCCESS);
  EXPECT_FALSE(ra->done());
  ASSERT_TRUE(rb->done());
  const auto records = rb->records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].code, DolbyStateChanged);
  EXPECT_EQ(valueOf(records[0]), 1);
  EXPECT_EQ(queue.handleState(B)->queuedCount, 0u) << "the second, unchanged set raised nothing";

  // Two changes queued for B come back in one read, back to back.
  send(A, IOCTL_QUILLON_SET_EQ_SINGLE_BAND, {5, 4});
  // A second change while B has no read pending, so both records wait in its queue.
  send(A, IOCTL_QUILLON_SET_EQ_BANDS, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  EXPECT_FALSE(ra->done());
  auto second = std::make_unique<TestRead>(B, 1024);
  queue.read(*second);
  ASSERT_TRUE(second->done());
  // The records take 16 + 8 = 24 and 16 + 40 = 56 bytes, together 80.
  EXPECT_EQ(second->information, 80u);
  const auto both = second->records();
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[0].code, EQBandChanged);
  EXPECT_EQ(both[0].payload, (std::vector<uint8_t>{5, 0, 0, 0, 4, 0, 0, 0}));
  EXPECT_EQ(both[1].code, EQBandsChanged);
  EXPECT_EQ(both[1].size, 40u);
  uint32_t secondCode;
  std::memcpy(&secondCode, second->buffer().data() + 24, 4);
  EXPECT_EQ(secondCode, EQBandsChanged) << "the second record starts at byte 24";
  // A never received anything, so its read is still pending and must be finished before it goes
  // out of scope.
  ra->cancel(queue);
}

}  // namespace
}  // namespace quillon
