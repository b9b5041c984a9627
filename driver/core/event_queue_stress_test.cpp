// Many handles, set requests and events from several threads, reads pending, cancelled,
// cleaned up and closed at random. Built for the TSan preset; deterministic in what it checks.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

#include "driver/core/buffered_transfer.h"
#include "driver/core/control_requests.h"
#include "driver/core/event_queue.h"
#include "driver/core/test_read.h"

namespace quillon {
namespace {

using testing::ParsedRecord;
using testing::TestRead;

constexpr int kRaisers = 3;       // each owns a steady handle and sends set requests on it
constexpr int kQuietReaders = 1;  // steady handles that only read
constexpr int kChaosHandles = 4;  // opened, read, cancelled, cleaned up and closed at random
constexpr int kRequestsPerRaiser = 1500;
constexpr int kWorkerEvents = 1500;
constexpr int kChaosOps = 3000;
constexpr uint32_t kWorkerSource = 4;
// Chaos handles use sources 5 to 8, clear of raisers 0 to 2 and the worker's 4, so a tag names its
// sender.
constexpr uint32_t kChaosSource = 5;  // + chaos handle index

// Every event carries source << 24 | sequence, sequences rising from 1 per source.
uint32_t tagOf(uint32_t source, uint32_t sequence) { return source << 24 | sequence; }

uint32_t tagOfRecord(const ParsedRecord& record) {
  uint32_t tag;
  const size_t at = record.code == PL2SettingsChanged ? 4 : 0;  // param1 carries it
  std::memcpy(&tag, record.payload.data() + at, 4);
  return tag;
}

struct NoLinks final : InterfaceLinkSource {
  NTSTATUS firstInterfaceLink(const GUID&, std::u16string&) override { return STATUS_SUCCESS; }
};

// raiseEvent reads the clock before it takes the queue's lock, so several threads get here at once
// and the counter has to be atomic.
struct CountingClock final : SystemClock {
  uint64_t systemTime() const override { return ++ticks; }
  mutable std::atomic<uint64_t> ticks{0};
};

// A handle that always keeps one read outstanding and checks what it receives.
struct SteadyReader {
  SteadyReader(EventQueue& q, uint32_t ownSource, uint32_t seed)
      : queue(q), ownSource(ownSource), random(seed) {}

  // Issues one read at a time, waits for its completion, checks the records and starts again. It
  // ends when a read comes back cancelled after stop was set.
  void run(const std::atomic<bool>& stop) {
    for (;;) {
      // Gives 128 to 1027 bytes, so no read is refused as too short while the number of records
      // per read varies.
      const uint32_t length = 128 + random() % 900;
      // Finished reads are kept, not just for the checks at the end: complete() wakes this thread
      // before the finishing thread has called releaseHold, and the object must live until that
      // returns.
      reads.push_back(std::make_unique<TestRead>(this, length));
      TestRead& read = *reads.back();
      // Installed before queue.read, which may complete the read before it returns. The completed
      // flag remembers that, so the wait below cannot miss it.
      read.onComplete = [this](TestRead&) {
        std::lock_guard lock(mutex);
        completed = true;
        wake.notify_one();
      };
      queue.read(read);
      {
        std::unique_lock lock(mutex);
        wake.wait(lock, [this] { return completed; });
        completed = false;
      }
      // A cancellation before stop is set is unexpected and fails the next assertion.
      if (read.status == STATUS_CANCELLED && stop) return;
      ASSERT_EQ(read.status, STATUS_SUCCESS);
      for (const ParsedRecord& record : read.records()) {
        const uint32_t tag = tagOfRecord(record);
        const uint32_t source = tag >> 24, sequence = tag & 0xFFFFFF;
        ASSERT_NE(source, ownSource) << "a handle received its own event";
        // Greater, not exactly one more, because a full queue may drop records. The map starts a
        // new source at 0, below the first sequence number 1.
        ASSERT_GT(sequence, lastSequence[source]) << "records out of raise order";
        lastSequence[source] = sequence;
        ++delivered;
      }
    }
  }

  EventQueue& queue;
  const uint32_t ownSource;
  std::mt19937 random;
  std::vector<std::unique_ptr<TestRead>> reads;
  std::map<uint32_t, uint32_t> lastSequence;
  uint64_t delivered = 0;
  std::mutex mutex;
  std::condition_variable wake;
  bool completed = false;
};

struct Stress : ::testing::Test {
  Stress() {
    // Entries go on both stream lists, so the last checks of the test cover the active and the
    // recycled one.
    for (StreamEntry& e : entries) streams.active.add(&e);
    streams.recycled.add(&recycledEntry);
  }

  // Sends a set request that always changes something; returns false on failure.
  bool sendChange(std::mt19937& random, Originator from, uint32_t tag) {
    // The tag itself is the value being set. No tag is sent twice, so no request repeats an
    // earlier value, which would raise no event and upset the totals.
    int32_t value = static_cast<int32_t>(tag);
    static constexpr uint32_t kCodes[] = {
        IOCTL_QUILLON_ENABLE_EQ, IOCTL_QUILLON_SET_DOLBY_STATE, IOCTL_QUILLON_SET_DOLBY_PL2_STATE,
        IOCTL_QUILLON_SET_DOLBY_PL2_AUTO, IOCTL_QUILLON_SET_DOLBY_PL2_SETTINGS};
    const uint32_t code = kCodes[random() % std::size(kCodes)];
    std::vector<uint8_t> input(4);
    if (code == IOCTL_QUILLON_SET_DOLBY_PL2_SETTINGS) {
      _QuillonPL2Settings pl2;
      pl2.param1 = value;
      input.resize(sizeof pl2);
      std::memcpy(input.data(), &pl2, sizeof pl2);
    } else {
      std::memcpy(input.data(), &value, 4);
    }
    const ControlResult result = bufferedTransfer(handler, code, input, {}, from).result;
    return result.status == STATUS_SUCCESS;
  }

  // value() throws if the handle is missing, so a lost handle cannot pass for an empty one.
  HandleState stateOf(Originator owner) { return queue.handleState(owner).value(); }

  // Declared before the queue, which keeps a reference to it and is destroyed first.
  CountingClock clock;
  EventQueue queue{clock};
  DriverSettings settings;
  StreamLists streams;
  StreamEntry entries[3];
  StreamEntry recycledEntry;
  NoLinks links;
  ControlRequestHandler handler{settings, queue, streams, links};
};

TEST_F(Stress, EveryReadCompletesOnceAndEveryHandleSeesItsEventsInOrder) {
  std::vector<std::unique_ptr<SteadyReader>> steady;
  for (int i = 0; i < kRaisers + kQuietReaders; ++i) {
    // The quiet reader's own source is 99, which nobody uses, so it expects events from every
    // source.
    steady.push_back(std::make_unique<SteadyReader>(queue, i < kRaisers ? i : 99, 100 + i));
    ASSERT_EQ(queue.createHandle(steady.back().get()), STATUS_SUCCESS);
  }
  // Only the addresses matter: they identify the handles, and their distance from the array's
  // start later gives back the index.
  int chaosOwners[kChaosHandles];
  for (int& owner : chaosOwners) ASSERT_EQ(queue.createHandle(&owner), STATUS_SUCCESS);

  std::atomic<bool> stop{false};
  std::vector<std::thread> readerThreads;
  for (auto& reader : steady) readerThreads.emplace_back([&, r = reader.get()] { r->run(stop); });
  // Every steady handle is a reader before the first event.
  for (auto& reader : steady)
    while (stateOf(reader.get()).pendingCount == 0) std::this_thread::yield();

  // Indexed by source and raised only after the send has returned, so each entry counts events
  // actually delivered to the queue.
  std::atomic<uint64_t> raisedBy[kChaosSource + kChaosHandles] = {};
  std::vector<std::thread> sources;
  for (uint32_t r = 0; r < kRaisers; ++r) {
    sources.emplace_back([&, r] {
      std::mt19937 random(200 + r);
      for (uint32_t seq = 1; seq <= kRequestsPerRaiser; ++seq) {
        ASSERT_TRUE(sendChange(random, steady[r].get(), tagOf(r, seq)));
        raisedBy[r].fetch_add(1);
      }
    });
  }
  sources.emplace_back([&] {
    for (uint32_t seq = 1; seq <= kWorkerEvents; ++seq) {
      // The null originator sends these to the raisers' handles as well, and the tag sits in the
      // first word, where tagOfRecord looks for it.
      const uint32_t payload[2] = {tagOf(kWorkerSource, seq), 0};
      queue.raiseEvent(ChannelMaskChanged, payload, sizeof payload, nullptr);
      raisedBy[kWorkerSource].fetch_add(1);
    }
  });

  // One thread plays the clients of the chaos handles.
  std::vector<std::unique_ptr<TestRead>> chaosReads;
  std::vector<std::pair<int, TestRead*>> outstanding;  // (handle index, read)
  sources.emplace_back([&] {
    std::mt19937 random(300);
    uint32_t sequence[kChaosHandles] = {};
    for (int op = 0; op < kChaosOps; ++op) {
      const int c = static_cast<int>(random() % kChaosHandles);
      Originator owner = &chaosOwners[c];
      // Leaves only reads that were unfinished a moment ago. One may still complete between this
      // check and the cancel in case 3, which is the race being exercised.
      std::erase_if(outstanding, [](const auto& o) { return o.second->done(); });
      // Out of eight draws, three read, one cancels, one cleans up, one closes and reopens, and
      // two send a change.
      switch (random() % 8) {
        case 0:
        case 1:
        case 2: {
          // 100 is below the minimum length and makes the queue refuse the read at once.
          static constexpr uint32_t kLengths[] = {100, 128, 200, 1024};
          auto read = std::make_unique<TestRead>(owner, kLengths[random() % 4]);
          // Four of twenty draws inject a fault or an early cancellation; the other sixteen leave
          // the read alone.
          switch (random() % 20) {
            case 0:
              read->mapFails = true;
              break;
            case 1:
              read->prepareStatus = STATUS_NO_MEMORY;
              break;
            case 2:
              read->holdStatus = STATUS_DEVICE_REMOVED;
              break;
            case 3:
              read->cancelEarly();
              break;
          }
          queue.read(*read);
          outstanding.emplace_back(c, read.get());
          // Moving the pointer does not move the read, so the raw pointer in outstanding stays
          // good. Ownership lasts to the end of the test, past any late completion.
          chaosReads.push_back(std::move(read));
          break;
        }
        case 3:
          if (!outstanding.empty())
            outstanding[random() % outstanding.size()].second->cancel(queue);
          break;
        case 4:
          queue.cancelAll(owner);
          break;
        case 5:
          // Half of the closes skip the cleanup, which leaves closeHandle to deal with the pending
          // reads itself.
          if (random() % 2) queue.cancelAll(owner);
          queue.closeHandle(owner);
          // Reopened at once under the same owner, so the next operation finds an open handle;
          // only this thread opens or closes these.
          ASSERT_EQ(queue.createHandle(owner), STATUS_SUCCESS);
          break;
        default:
          ASSERT_TRUE(sendChange(random, owner, tagOf(kChaosSource + c, ++sequence[c])));
          raisedBy[kChaosSource + c].fetch_add(1);
      }
    }
  });
  for (auto& t : sources) t.join();

  // Quiet now: let each steady reader drain its queue, then stop it.
  stop = true;
  for (auto& reader : steady) {
    for (;;) {
      const HandleState state = stateOf(reader.get());
      // One pending read and an empty queue mean the reader has taken everything and is waiting.
      // The sources have been joined, so nothing new can arrive before the cancel.
      if (state.pendingCount == 1 && state.queuedCount == 0) break;
      std::this_thread::yield();
    }
    EXPECT_EQ(queue.cancelAll(reader.get()), STATUS_SUCCESS);
  }
  for (auto& t : readerThreads) t.join();
  // Finishes the chaos reads that are still pending, so the completion counts below are final.
  EXPECT_EQ(queue.cancelAll(nullptr), STATUS_SUCCESS);

  uint64_t raisedTotal = 0;
  for (auto& n : raisedBy) raisedTotal += n;
  for (size_t i = 0; i < steady.size(); ++i) {
    SteadyReader& reader = *steady[i];
    const uint64_t own = i < kRaisers ? raisedBy[i].load() : 0;
    // Every event from another source was either delivered or dropped. With S chaos changes the
    // total is 3 * 1500 + 1500 + S, so raiser 0 must account for 4500 + S and the quiet reader for
    // 6000 + S.
    EXPECT_EQ(reader.delivered + stateOf(&reader).droppedCount, raisedTotal - own)
        << "steady handle " << i;
    for (const auto& read : reader.reads) {
      EXPECT_EQ(read->completions, 1);
      EXPECT_EQ(read->holds, 0);
      EXPECT_EQ(read->mappings, 0);
      EXPECT_FALSE(read->holdReleasedEarly);
    }
  }
  for (const auto& read : chaosReads) {
    ASSERT_EQ(read->completions, 1);
    EXPECT_EQ(read->holds, 0);
    EXPECT_EQ(read->mappings, 0);
    EXPECT_FALSE(read->holdReleasedEarly);
    const auto* own = static_cast<const int*>(read->owner());
    const uint32_t ownSource = kChaosSource + static_cast<uint32_t>(own - chaosOwners);
    // Starts afresh for each read, so order is checked within a read and not across a handle's
    // closes and reopenings.
    std::map<uint32_t, uint32_t> last;
    for (const ParsedRecord& record : read->records()) {
      const uint32_t tag = tagOfRecord(record);
      ASSERT_NE(tag >> 24, ownSource);
      ASSERT_GT(tag & 0xFFFFFF, last[tag >> 24]);
      last[tag >> 24] = tag & 0xFFFFFF;
    }
  }
  EXPECT_EQ(queue.totalPending(), 0u);
  for (const StreamEntry& e : entries) EXPECT_EQ(e.pl2Dirty.load(), 1u);
  EXPECT_EQ(recycledEntry.pl2Dirty.load(), 1u);
}

}  // namespace
}  // namespace quillon
