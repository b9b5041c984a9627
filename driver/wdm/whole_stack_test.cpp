// One headset's life under the filter, told from plug to removal: the control panel's two
// handles, an application's 7.1 stream, settings and their events, the speaker layout and
// volume, a restart that keeps the volume, and a removal with requests still in flight.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "driver/wdm/test_stack.h"

namespace sonavex {
namespace {

using testing::Machine;

// 480 frames of 7.1 16-bit audio with a sine on front left only.
std::vector<uint8_t> frontLeftSine(int16_t amplitude) {
  std::vector<uint8_t> audio(480 * 16, 0);
  for (size_t frame = 0; frame < 480; ++frame) {
    const auto sample = static_cast<int16_t>(amplitude * std::sin(2 * M_PI * 1000 * frame / 48000.0));
    std::memcpy(&audio[frame * 16], &sample, 2);
  }
  return audio;
}

int16_t peak(const std::vector<uint8_t>& stereo, size_t channel) {
  int16_t best = 0;
  for (size_t at = channel * 2; at + 2 <= stereo.size(); at += 4) {
    int16_t s;
    std::memcpy(&s, &stereo[at], 2);
    best = std::max<int16_t>(best, static_cast<int16_t>(std::abs(s)));
  }
  return best;
}

// A control handle that keeps one read pending and collects what arrives. The activity
// worker announces the stream's channels on its own time, so those events are set aside.
class Listener {
 public:
  explicit Listener(FILE_OBJECT* file) : file_(file) { read_ = ioRead(file_, buffer_, sizeof buffer_); }
  // Waits until an event with code arrived; returns the events so far, channel activity aside.
  std::vector<uint32_t> until(uint32_t code) {
    for (;;) {
      const auto result = read_->wait();
      EXPECT_EQ(result.Status, STATUS_SUCCESS);
      if (result.Status != STATUS_SUCCESS) return codes_;
      bool found = false;
      for (auto& [c, payload] : testing::parseEvents(buffer_, result.Information).list) {
        if (c == quillon::ChannelMaskChanged) continue;
        codes_.push_back(c);
        payloads_.push_back(payload);
        found |= c == code;
      }
      read_ = ioRead(file_, buffer_, sizeof buffer_);
      if (found) return codes_;
    }
  }
  const std::vector<uint8_t>& payload(size_t i) const { return payloads_[i]; }
  IoRequestPtr pending() const { return read_; }

 private:
  FILE_OBJECT* file_;
  IoRequestPtr read_;
  uint8_t buffer_[1024];
  std::vector<uint32_t> codes_;
  std::vector<std::vector<uint8_t>> payloads_;
};

KSNODEPROPERTY_AUDIO_CHANNEL volumeRequest(ULONG flags, LONG channel) {
  return {{{KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL, flags | KSPROPERTY_TYPE_TOPOLOGY}, 8, 0}, channel, 0};
}

TEST(WholeStack, AHeadsetFromPlugToRemoval) {
  // A headset of hardware-ID row 3 is plugged in; the filter attaches and starts.
  Machine m(testing::kRow3Id);
  ASSERT_EQ(m.plug(), STATUS_SUCCESS);
  EXPECT_EQ(m.filter().core.row().volumeNode, 8);

  // The control panel opens the control interface twice: one handle to send, one to listen.
  FILE_OBJECT* panel = m.openControl();
  Listener listener(m.openControl());
  EXPECT_EQ(listener.pending()->returned(), STATUS_PENDING);

  // An application opens an 8-channel 48 kHz 16-bit stream; the device is opened as stereo.
  FILE_OBJECT* filter = m.openFilter();
  FILE_OBJECT* stream = nullptr;
  ASSERT_EQ(m.openPin(filter, pinCreateName(kUsbRenderPin, pcmFormat(48000, 8, 16, 0x63F), true), &stream),
            STATUS_SUCCESS);
  ASSERT_EQ(m.headset->pins()[0].format.Format.nChannels, 2);

  // It writes 7.1 audio: the device receives processed stereo, the application sees its whole
  // buffer consumed. Front left alone comes out on the left at the initial -20 dB (gain 0.25).
  std::vector<uint8_t> audio = frontLeftSine(16000);
  KSSTREAM_HEADER header;
  ASSERT_EQ(m.write(stream, audio, &header).Status, STATUS_SUCCESS);
  EXPECT_EQ(header.DataUsed, 480u * 16);
  const std::vector<uint8_t> played = m.headset->pins()[0].received;
  ASSERT_EQ(played.size(), 480u * 4);
  EXPECT_NEAR(peak(played, 0), 4000, 200);
  EXPECT_LT(peak(played, 1), 8);

  // The panel changes an equalizer band and turns Dolby Headphone on; the listener hears both,
  // in order; the panel hears nothing of its own changes.
  Listener panelEars(panel);
  const int32_t band[2] = {5, 4};
  const int32_t on = 1;
  EXPECT_EQ(m.control(panel, quillon::IOCTL_QUILLON_SET_EQ_SINGLE_BAND, band, 8, nullptr, 0).Status, STATUS_SUCCESS);
  EXPECT_EQ(m.control(panel, quillon::IOCTL_QUILLON_SET_DOLBY_STATE, &on, 4, nullptr, 0).Status, STATUS_SUCCESS);
  EXPECT_EQ(listener.until(quillon::DolbyStateChanged),
            (std::vector<uint32_t>{quillon::EQBandChanged, quillon::DolbyStateChanged}));
  EXPECT_EQ(std::memcmp(listener.payload(0).data(), band, 8), 0);

  // The audio stack learns the topology and sets the speakers to 5.1. No handle caused that,
  // so the panel hears it too, and it is the first thing the panel hears.
  m.learnTopology(filter);
  KSNODEPROPERTY config{{KSPROPSETID_Audio, KSPROPERTY_AUDIO_CHANNEL_CONFIG, KSPROPERTY_TYPE_SET | KSPROPERTY_TYPE_TOPOLOGY}, 5, 0};
  uint32_t mask = 0x3F;
  EXPECT_EQ(m.property(filter, &config, sizeof config, &mask, 4).Status, STATUS_SUCCESS);
  EXPECT_EQ(listener.until(quillon::SpeakerConfigChanged).back(), quillon::SpeakerConfigChanged);
  const uint32_t layout[2] = {6, 0x3F};
  EXPECT_EQ(std::memcmp(listener.payload(2).data(), layout, 8), 0);
  EXPECT_EQ(panelEars.until(quillon::SpeakerConfigChanged),
            std::vector<uint32_t>{quillon::SpeakerConfigChanged});

  // Then the volume goes to -6 dB on both channels.
  uint8_t support[96];
  auto describe = volumeRequest(KSPROPERTY_TYPE_BASICSUPPORT, 0);
  ASSERT_EQ(m.property(filter, &describe, sizeof describe, support, sizeof support).Status, STATUS_SUCCESS);
  for (LONG channel : {0, 1}) {
    auto set = volumeRequest(KSPROPERTY_TYPE_SET, channel);
    LONG level = -6 * 65536;
    EXPECT_EQ(m.property(filter, &set, sizeof set, &level, 4).Status, STATUS_SUCCESS);
  }
  EXPECT_NEAR(m.filter().core.volume.gains.left.load(), std::pow(2.0, -0.6), 1e-6);

  // The device restarts: everything is closed, removed and plugged again; the volume is back.
  m.close(stream);
  m.close(filter);
  m.close(panel);
  // The panel's last read ends with its close, unless the worker's announcement that the
  // stream went quiet reached it first.
  const NTSTATUS last = panelEars.pending()->wait().Status;
  EXPECT_TRUE(last == STATUS_CANCELLED || last == STATUS_SUCCESS) << std::hex << last;
  m.unplug();
  ASSERT_EQ(m.plug(), STATUS_SUCCESS);
  EXPECT_EQ(m.filter().core.volume.levels[0].load(), -6 * 65536);
  EXPECT_EQ(m.filter().core.volume.levels[1].load(), -6 * 65536);

  // Removal with requests in flight: a read waits for events, a write is held in the device.
  FILE_OBJECT* control = m.openControl();
  uint8_t heard[256];
  auto waiting = ioRead(control, heard, sizeof heard);
  filter = m.openFilter();
  ASSERT_EQ(m.openPin(filter, pinCreateName(kUsbRenderPin, pcmFormat(48000, 8, 16, 0x63F), true), &stream),
            STATUS_SUCCESS);
  m.headset->holdWrites(true);
  std::vector<uint8_t> more(480 * 16, 0);  // silence: no channel activity to announce
  KSSTREAM_HEADER held{};
  held.Size = sizeof held;
  held.DataUsed = held.FrameExtent = static_cast<ULONG>(more.size());
  held.Data = more.data();
  auto inFlight = ioDeviceControl(stream, IOCTL_KS_WRITE_STREAM, nullptr, 0, &held, sizeof held, KernelMode);
  ASSERT_EQ(m.headset->heldWrites(), 1u);

  // Surprise removal cancels the read at once.
  EXPECT_EQ(m.sys.pnp().surpriseRemoveDevice(m.headset->physical()), STATUS_SUCCESS);
  EXPECT_EQ(waiting->wait().Status, STATUS_CANCELLED);

  // Removal waits for the write in flight; the write then completes with its sizes restored.
  IO_REMOVE_LOCK& lock = m.filter().removeLock;
  std::atomic<bool> removed{false};
  std::thread remover([&] {
    EXPECT_EQ(m.sys.pnp().removeDevice(m.headset->physical()), STATUS_SUCCESS);
    removed = true;
  });
  for (;;) {  // until the remover is waiting on the lock
    std::lock_guard guard(lock.mutex);
    if (lock.removed) break;
  }
  EXPECT_FALSE(removed);
  m.headset->releaseWrites();
  remover.join();
  EXPECT_TRUE(removed);
  EXPECT_EQ(inFlight->wait().Status, STATUS_SUCCESS);
  EXPECT_EQ(held.DataUsed, more.size());
  m.plugged = false;
  for (FILE_OBJECT* f : std::vector<FILE_OBJECT*>(m.files)) m.close(f);
}

}  // namespace
}  // namespace sonavex
