/*
 * Tests the channel scan with small hand-made buffers, and the mask worker with a settable clock
 * and a sink that records events. The first fixture tests call recompute and timerTick directly,
 * which makes them independent of real time. The last two start the real thread and synchronise
 * with it by waiting for a number of events, so the clock and the sink must tolerate access from
 * two threads.
 */
#include "driver/dsp/channel_activity.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "protocol/control_protocol.h"

namespace quillon {
namespace {

// The value is atomic because the test thread moves it while the worker reads it. It starts at 50
// s in 100-ns units and advances only when a test says so.
class ManualClock final : public SystemClock {
 public:
  uint64_t systemTime() const override { return now.load(); }
  std::atomic<uint64_t> now{500'000'000};
};

// The field order and sizes must match the payload built in announceIfChanged, because raiseEvent
// copies the raw bytes into this struct.
struct MaskEvent {
  uint32_t mask;
  int32_t dolbyState;
  bool operator==(const MaskEvent&) const = default;
};

// Events may arrive on the worker's thread, so the list is guarded by the mutex. The expectations
// in raiseEvent check the code, size and originator of each event a test causes.
class RecordingSink final : public EventSink {
 public:
  void raiseEvent(uint32_t code, const void* payload, uint32_t size,
                  Originator originator) override {
    EXPECT_EQ(code, ChannelMaskChanged);
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(originator, nullptr);
    MaskEvent e;
    std::memcpy(&e, payload, sizeof e);
    std::lock_guard lock(mutex);
    events.push_back(e);
    changed.notify_all();
  }
  // Waits (bounded) until `count` events arrived; returns them.
  std::vector<MaskEvent> waitFor(size_t count) {
    std::unique_lock lock(mutex);
    // When the time runs out the events so far are returned, so a missing one fails the caller's
    // comparison instead of hanging the run.
    changed.wait_for(lock, std::chrono::seconds(10), [&] { return events.size() >= count; });
    return events;
  }
  std::vector<MaskEvent> taken() {
    std::lock_guard lock(mutex);
    // Empties the list, so the next call reports only what happened in between.
    return std::exchange(events, {});
  }
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<MaskEvent> events;
};

std::vector<uint8_t> samples16(const std::vector<int16_t>& v) {
  std::vector<uint8_t> out(v.size() * 2);
  std::memcpy(out.data(), v.data(), out.size());
  return out;
}

TEST(DetectChannels, Table) {
  // Unlisted entries are zero, so a channel beyond the named positions would add no bit.
  const uint32_t bits51[8] = {0x1, 0x2, 0x4, 0x8, 0x10, 0x20};
  const uint32_t bitsStereo[8] = {0x1, 0x2};
  struct Row {
    const char* name;
    std::vector<uint8_t> data;
    uint32_t channels;
    uint32_t width;
    const uint32_t* positions;
    uint32_t expected;
  };
  // The 24-bit rows are little-endian: FE FF FF is -2 and counts, 01 00 00 is 1 and does not. In
  // the high-byte row the samples are 65536 and -8388608, which fail to register if the top byte
  // or its sign is lost.
  const Row rows[] = {
      {"stereo zeros and ones", samples16({0, 1, -1, 0, 1, 1, -1, -1}), 2, 16, bitsStereo, 0},
      {"stereo 2 on the right", samples16({0, 0, 1, 2}), 2, 16, bitsStereo, 0x2},
      {"5.1 centre only", samples16({0, 0, 0, 0, 0, 0, 0, 0, -300, 0, 0, 0}), 6, 16, bits51, 0x4},
      {"24-bit -2 on the left", {0xFE, 0xFF, 0xFF, 0x01, 0x00, 0x00}, 2, 24, bitsStereo, 0x1},
      {"24-bit 1 and -1", {0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x00}, 2, 24, bitsStereo, 0},
      {"24-bit high byte", {0x00, 0x00, 0x01, 0x00, 0x00, 0x80}, 2, 24, bitsStereo, 0x3},
      {"8-bit", {200, 3}, 2, 8, bitsStereo, 0},
      {"32-bit", std::vector<uint8_t>(8, 0x40), 2, 32, bitsStereo, 0},
  };
  for (const Row& row : rows) {
    // The frame count follows from the data: the 5.1 row has 24 bytes and 12 bytes per frame, so
    // its centre sample of -300 lies in the second frame.
    const uint32_t frameBytes = row.channels * std::max(row.width / 8, 1u);
    const uint32_t frames = static_cast<uint32_t>(row.data.size() / frameBytes);
    EXPECT_EQ(detectChannels(row.data.data(), frames, frameBytes, row.channels, row.width,
                             row.positions),
              row.expected)
        << row.name;
  }
}

class ChannelActivityTest : public ::testing::Test {
 protected:
  // A nonzero state shows that the event carries the value from the settings; the expected events
  // all end in this 1.
  ChannelActivityTest() { settings.dolbyState = 1; }
  // The body runs before the members are destroyed, so the entries leave the active list while
  // they still exist.
  ~ChannelActivityTest() override {
    for (StreamEntry* e : added) streams.active.remove(e);
  }
  StreamEntry& stream(uint32_t mask, uint64_t lastWrite) {
    // Held by pointer so that the returned reference and the list's pointer stay valid when the
    // vector grows.
    entries.push_back(std::make_unique<StreamEntry>());
    entries.back()->detectedMask = mask;
    entries.back()->lastWriteTime = lastWrite;
    streams.active.add(entries.back().get());
    added.push_back(entries.back().get());
    return *entries.back();
  }

  DriverSettings settings;
  StreamLists streams;
  RecordingSink sink;
  ManualClock clock;
  std::vector<std::unique_ptr<StreamEntry>> entries;
  std::vector<StreamEntry*> added;
};

TEST_F(ChannelActivityTest, CombinesStreamsAndAnnouncesChanges) {
  ChannelActivity activity(settings, streams, sink, clock);
  StreamEntry& stereo = stream(0x3, clock.now);
  stream(0x30, clock.now);
  activity.recompute();
  EXPECT_EQ(settings.activeChannelMask.load(), 0x33u);
  EXPECT_EQ(sink.taken(), (std::vector<MaskEvent>{{0x33, 1}}));

  // The same mask again: no event.
  activity.recompute();
  EXPECT_TRUE(sink.taken().empty());

  // Closing the stereo stream takes its bits away at once.
  streams.active.remove(&stereo);
  // A stream in the recycled list must not count towards the mask, even though its detectedMask
  // still holds 0x3.
  streams.recycled.add(&stereo);
  activity.recompute();
  EXPECT_EQ(sink.taken(), (std::vector<MaskEvent>{{0x30, 1}}));
  streams.recycled.remove(&stereo);
}

TEST_F(ChannelActivityTest, TimerAgesQuietStreams) {
  ChannelActivity activity(settings, streams, sink, clock);
  const uint64_t t0 = clock.now;
  stream(0x4, t0);
  // Last written 2 s after the first stream, so it outlives that one by the same 2 s.
  StreamEntry& other = stream(0x3, t0 + 20'000'000);
  activity.recompute();
  sink.taken();

  struct Step {
    uint64_t now;
    uint32_t mask;
    std::vector<MaskEvent> events;
  };
  // The limit itself is not yet idle; one unit more is. At the second step the other stream has
  // been quiet for 10,000,001 units, about 1 s, and keeps its bits until the last step.
  const Step steps[] = {
      {t0 + kActivityIdleLimit, 0x7, {}},                  // exactly 3 s: kept
      {t0 + kActivityIdleLimit + 1, 0x3, {{0x3, 1}}},      // centre stream aged out
      {t0 + kActivityIdleLimit + 1, 0x3, {}},              // nothing more to age
      {t0 + 20'000'000 + kActivityIdleLimit + 1, 0, {{0, 1}}},
  };
  for (const Step& step : steps) {
    clock.now = step.now;
    activity.timerTick();
    EXPECT_EQ(settings.activeChannelMask.load(), step.mask) << step.now - t0;
    EXPECT_EQ(sink.taken(), step.events) << step.now - t0;
  }
  EXPECT_EQ(other.detectedMask.load(), 0u);

  // With the mask at 0 the timer does nothing, even for stale bits.
  other.detectedMask = 0x3;
  activity.timerTick();
  EXPECT_EQ(other.detectedMask.load(), 0x3u);
}

TEST_F(ChannelActivityTest, TimerWithoutStreamsDoesNothing) {
  ChannelActivity activity(settings, streams, sink, clock);
  // Set by hand, as no stream contributes it: with an empty active list timerTick returns before
  // it looks at any mask.
  settings.activeChannelMask = 0x3;
  clock.now = clock.now + 10 * kActivityIdleLimit;
  activity.timerTick();
  EXPECT_EQ(settings.activeChannelMask.load(), 0x3u);
  EXPECT_TRUE(sink.taken().empty());
}

TEST_F(ChannelActivityTest, WorkerAnswersRequestsAndTimer) {
  ChannelActivity::Options options;
  // Without the internal timer, ageing happens only at fireTimer, so the clock can be moved first
  // without a race against a tick.
  options.internalTimer = false;
  options.poll = std::chrono::milliseconds(1);
  ChannelActivity activity(settings, streams, sink, clock, options);
  activity.startWorker();
  activity.startWorker();  // already running: nothing
  // The worker polls only while a stream runs, and the plain request below relies on that polling.
  activity.streamRunning(true);

  StreamEntry& s = stream(0x4, clock.now);
  activity.requestRecompute();  // as from an audio thread: no wake-up, found by polling
  EXPECT_EQ(sink.waitFor(1), (std::vector<MaskEvent>{{0x4, 1}}));

  clock.now = clock.now + kActivityIdleLimit + 1;
  activity.fireTimer();
  EXPECT_EQ(sink.waitFor(2), (std::vector<MaskEvent>{{0x4, 1}, {0, 1}}));
  EXPECT_EQ(s.detectedMask.load(), 0u);

  s.detectedMask = 0x3;
  activity.requestRecomputeNow();
  EXPECT_EQ(sink.waitFor(3).back(), (MaskEvent{0x3, 1}));
  activity.stopWorker();
  // Read after the join on purpose: the worker raises the event before it lowers the count, so
  // right after waitFor the count could still be 1.
  EXPECT_EQ(activity.pendingRecompute(), 0u);
  activity.stopWorker();  // stopped: nothing
}

// With no stream running and nothing to age, the worker sleeps: it neither polls nor ticks,
// so a request an audio thread left waits for the next start. Once the last stream stops,
// the timer still ages the mask to 0, then the worker sleeps again.
TEST_F(ChannelActivityTest, WorkerSleepsWhileNoStreamRuns) {
  // Both intervals are far shorter than the 50 ms observed below, so a worker that failed to sleep
  // would make many passes.
  ChannelActivity::Options options;
  options.period = std::chrono::milliseconds(5);
  options.poll = std::chrono::milliseconds(1);
  ChannelActivity activity(settings, streams, sink, clock, options);
  activity.startWorker();
  const auto idleFor50Polls = [&] {
    const uint64_t before = activity.workerPasses();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return activity.workerPasses() - before;
  };

  StreamEntry& s = stream(0x4, clock.now);
  activity.requestRecompute();
  // Zero passes shows that neither the poll nor the timer woke the worker, and the count of 1 that
  // the request was kept.
  EXPECT_EQ(idleFor50Polls(), 0u);
  EXPECT_EQ(activity.pendingRecompute(), 1u);
  EXPECT_TRUE(sink.taken().empty());

  // The start itself wakes the worker, which then answers the request left earlier.
  activity.streamRunning(true);
  EXPECT_EQ(sink.waitFor(1), (std::vector<MaskEvent>{{0x4, 1}}));
  activity.streamRunning(false);
  // The mask is still 0x4 after the stop, so the 5 ms timer stays armed and soon finds the stream
  // idle by the manual clock.
  clock.now = clock.now + kActivityIdleLimit + 1;
  EXPECT_EQ(sink.waitFor(2).back(), (MaskEvent{0, 1}));
  EXPECT_EQ(s.detectedMask.load(), 0u);
  EXPECT_EQ(idleFor50Polls(), 0u);

  // Stops are counted against starts and never go below none.
  activity.streamRunning(false);
  // Had the extra stop wrapped the unsigned count, this start would bring it back to 0 and the
  // request below would go unanswered.
  activity.streamRunning(true);
  s.detectedMask = 0x3;
  activity.requestRecompute();
  EXPECT_EQ(sink.waitFor(3).back(), (MaskEvent{0x3, 1}));
  activity.stopWorker();
}

}  // namespace
}  // namespace quillon
