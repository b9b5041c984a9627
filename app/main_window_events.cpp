// mainWindow: driver events and endpoint notifications into the panels, user actions out to
// the driver and the endpoints.
#include <QCheckBox>
#include <QLabel>
#include <QPixmap>
#include <QThread>

#include <cstdlib>
#include <cstring>

#include "app/bypass_button.h"
#include "app/left_panel.h"
#include "app/main_window.h"
#include "app/right_panel.h"
#include "app/style.h"
#include "devicelib/speaker_config.h"
#include "protocol/daemon_requests.h"

using namespace quillon;
using namespace quillon::win32;

namespace {

// Carries state between the headset's driver, its audio endpoints and the panels. Driver events
// arrive on the device's events thread, are copied to the heap and emitted as signals, and the
// GUI-thread slots show the copy and free it. Endpoint reports are queued to the window's thread
// unless they already run on it. In the other direction, user actions are written to device_ or
// endpoint_ only while these are non-null. Two members stop values from echoing back: updating_
// while endpoint values are put into the controls, and pl2Known_, the decoder state the headset is
// known to have.
struct SpeakerConfigRow {
  HumanWidget::SystemType type;
  DWORD mask;
  WORD channels;
};

// The number of bits set in mask must equal channels: 0x33 has bits 0, 1, 4 and 5 for 4 channels,
// 0x63F has bits 0 to 5, 9 and 10 for 8.
constexpr SpeakerConfigRow kSpeakerConfigs[] = {
    {HumanWidget::ST_2, 0x3, 2},
    {HumanWidget::ST_4, 0x33, 4},
    {HumanWidget::ST_5, 0x3F, 6},
    {HumanWidget::ST_7, 0x63F, 8},
};

// The lamp of each of the eleven speaker bits, per channel count of the render endpoint
// (2, 4, 6, 8); -1: the bit has no lamp in that layout.
constexpr int kSpeakerBits = 11;
// Lamps are numbered without gaps within a layout, so one bit can mean different lamps: bit 4 is
// lamp 2 with 4 channels but lamp 4 with 6 or 8.
constexpr int kLampMap[4][kSpeakerBits] = {
    {0, 1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {0, 1, -1, -1, 2, 3, -1, -1, -1, -1, -1},
    {0, 1, 2, 3, 4, 5, -1, -1, -1, -1, -1},
    {0, 1, 2, 3, 4, 5, -1, -1, -1, 6, 7},
};

// Gives the row of kLampMap for a channel count, or null for any other count. That includes the 0
// which renderChannelCount() returns without an endpoint, so callers must test the result.
const int* lampsFor(int channelCount) {
  switch (channelCount) {
    case 2:
      return kLampMap[0];
    case 4:
      return kLampMap[1];
    case 6:
      return kLampMap[2];
    case 8:
      return kLampMap[3];
    default:
      return nullptr;
  }
}

// A copy of a driver event's payload that outlives the client's buffer; the receiving slot
// frees it.
void* copyPayload(const void* payload, size_t size) {
  void* block = std::malloc(size);
  if (block != nullptr) std::memcpy(block, payload, size);
  return block;
}

}  // namespace

// ---- The device's events thread ------------------------------------------------------------

void mainWindow::OnQuillonDeviceEvent(SYSTEMTIME, QuillonDriverEvents event, void* payload) {
  // Compared as a plain number ahead of the switch. As with the other payload events, a failed
  // allocation drops the event instead of emitting a null block.
  if (uint32_t(event) == kSonavexdClippingEvent) {
    if (void* block = copyPayload(payload, sizeof(ClippingReport)))
      emit QuillonEventClipping(block);
    return;
  }
  // Events without a payload only say that something changed; their slots read the current value
  // themselves. For the others the size copied here must match what the slot reads back.
  switch (event) {
    case ChannelMaskChanged:
      emit QuillonEventMaskChanged();
      break;
    case EQBandChanged:
      // Two values: the band first, then its level.
      if (void* block = copyPayload(payload, 2 * sizeof(int32_t)))
        emit QuillonEventEQBandChanged(block);
      break;
    case EQBandsChanged:
      if (void* block = copyPayload(payload, kEqBandCount * sizeof(int32_t))) {
        emit QuillonEventEQChanged(block);
      }
      break;
    case DolbyStateChanged:
      if (void* block = copyPayload(payload, sizeof(int32_t))) emit QuillonEventDolbyChanged(block);
      break;
    case PL2StateChanged:
      if (void* block = copyPayload(payload, sizeof(int32_t))) emit QuillonEventPL2Changed(block);
      break;
    case SpeakerConfigChanged:
      emit QuillonEventSpeakerConfigChanged();
      break;
    default:
      break;
  }
}

// ---- Endpoint notifications (any thread) ---------------------------------------------------

void mainWindow::OnDeviceChanged() {}

// Both branches end in applyEndpointState() on the window's thread, which alone may touch the
// panels. The arguments are captured by value because the queued call runs after this one has
// returned.
void mainWindow::OnEndpointStateChanged(EndpointType type, EndpointState state) {
  if (QThread::currentThread() == thread()) {
    applyEndpointState(type, state);
  } else {
    QMetaObject::invokeMethod(
        this, [this, type, state] { applyEndpointState(type, state); }, Qt::QueuedConnection);
  }
}

void mainWindow::OnEndpointVolumeChanged(EndpointType type, DWORD flags, DWORD) {
  if (QThread::currentThread() == thread()) {
    applyEndpointVolume(type, flags);
  } else {
    QMetaObject::invokeMethod(
        this, [this, type, flags] { applyEndpointVolume(type, flags); }, Qt::QueuedConnection);
  }
}

// Enables or greys out the controls of one endpoint, and on activation fills them with its current
// level and mute state, since they may have changed while it was inactive.
void mainWindow::applyEndpointState(EndpointType type, EndpointState state) {
  if (closing_) return;
  const bool active = state == EndpointStateActive;
  if (type == EndpointRender) {
    leftPanel_->enableVolumeControls(active);
  } else if (type == EndpointCapture) {
    leftPanel_->enableMicControls(active);
  } else {
    return;
  }
  if (!active) return;
  const style::SliderToolTipsHold hold;
  // Flag 1 asks for the level and flag 2 for the mute state. The hold above lives until the end of
  // the function, so it spans both updates.
  applyEndpointVolume(type, 1);
  applyEndpointVolume(type, 2);
}

void mainWindow::applyEndpointVolume(EndpointType type, DWORD flags) {
  // A report of an endpoint object already released reads nothing.
  if (closing_ || endpoint_ == nullptr) return;
  // The level and mute handlers below return while this is set, so a value just read from the
  // endpoint is not written back to it.
  updating_ = true;
  if (type == EndpointRender) {
    if (flags & 1) leftPanel_->setVolumeLevel(int(endpoint_->GetVolume(EndpointRender)));
    if (flags & 2) leftPanel_->setVolumeState(endpoint_->GetMute(EndpointRender) != 0);
  } else if (type == EndpointCapture) {
    if (flags & 1) leftPanel_->setMicLevel(int(endpoint_->GetVolume(EndpointCapture)));
    if (flags & 2) leftPanel_->setMicState(endpoint_->GetMute(EndpointCapture) != 0);
  }
  updating_ = false;
}

// ---- Driver events on the GUI thread -------------------------------------------------------

void mainWindow::onQuillonEventEQBandChange(void* block) {
  if (!closing_) {
    int32_t change[2];
    std::memcpy(change, block, sizeof change);
    rightPanel_->setSliderValue(change[0], change[1]);
  }
  // Freed outside the closing_ test, here and in the other payload slots, so that events still
  // queued while the window closes do not leak their copies.
  std::free(block);
}

// A null block asks for the levels to be read from the headset instead. If there is no headset or
// the read fails, the sliders stay as they are.
void mainWindow::onQuillonEventEQChange(void* block) {
  if (!closing_) {
    LONG levels[kEqBandCount];
    bool known = true;
    if (block != nullptr) {
      std::memcpy(levels, block, sizeof levels);
    } else {
      known = device_ != nullptr && device_->GetEQBands(levels) == 0;
    }
    if (known) {
      for (int band = 0; band < int(kEqBandCount); ++band) {
        rightPanel_->setSliderValue(band, levels[band]);
      }
    }
  }
  std::free(block);
}

// Takes the state from the block, or from the headset when the block is null; the button changes
// only if one of them gave a value.
void mainWindow::onQuillonEventDolbyChange(void* block) {
  if (!closing_) {
    int32_t state = 0;
    bool known = true;
    if (block != nullptr) {
      std::memcpy(&state, block, sizeof state);
    } else {
      BOOL current = 0;
      known = device_ != nullptr && device_->GetDolbyState(current) == 0;
      state = current;
    }
    if (known) bypassButton_->setState(state != 0);
  }
  std::free(block);
}

// Takes over a decoder state set elsewhere as the choice for the source type now selected, and
// saves it. The block must not be null here.
void mainWindow::onQuillonEventPL2Change(void* block) {
  if (!closing_) {
    int32_t state = 0;
    std::memcpy(&state, block, sizeof state);
    decoderChoice() = state != 0;
    // The headset already has this state, so recording it keeps sendDecoderState() from sending it
    // back.
    pl2Known_ = state != 0 ? 1 : 0;
    secondLogo_->setPixmap(
        QPixmap(decoderOn() && bypassButton_->isChecked() ? ":/logo/_N" : ":/logo/_D"));
    SaveSettings();
  }
  std::free(block);
}

void mainWindow::onQuillonEventSpeakerConfigChange() {
  if (closing_) return;
  rightPanel_->selectSystemTypeByChannelCount(renderChannelCount());
}

void mainWindow::onQuillonEventClipping(void* block) {
  // A report still queued when its headset was released is dropped, but its block is freed all the
  // same.
  if (!closing_ && device_ != nullptr) {
    ClippingReport report;
    std::memcpy(&report, block, sizeof report);
    rightPanel_->showClipping(report.lastSecondSamples);
  }
  std::free(block);
}

// Plays the test on one speaker. Success leaves no message; a failure is explained in a note at
// the lamp that was clicked.
void mainWindow::onSpeakerClicked(quint32 position) {
  if (device_ == nullptr) return;
  const DWORD positions[] = {position};
  QString note;
  switch (TestSpeakers(*device_, positions)) {
    case 0:
      return;
    case ERROR_BAD_COMMAND:
      note = QObject::tr("Turn surround on to hear the speakers.");
      break;
    case ERROR_INVALID_PARAMETER:
      note = QObject::tr("This speaker is not in the headset's speaker layout.");
      break;
    default:
      note = QObject::tr("This headset cannot play the speaker test.");
      break;
  }
  rightPanel_->humanWidget()->showLampNote(position, note);
}

void mainWindow::onQuillonEventMaskChange() {
  if (closing_ || !isVisible() || device_ == nullptr) return;
  DWORD mask = 0;
  if (device_->GetChannelMask(mask) != 0) return;
  // Done before the lamp lookup, so the multichannel state is brought up to date even when the
  // channel count has no lamp layout.
  UpdateMultiChannelState();
  const int* lamps = lampsFor(renderChannelCount());
  if (lamps == nullptr) return;
  HumanWidget* display = rightPanel_->humanWidget();
  for (int bit = 0; bit < kSpeakerBits; ++bit) {
    // With 4 channels and mask 0x13, bits 0, 1 and 4 light lamps 0, 1 and 2, and the clear bit 5
    // turns lamp 3 off. Bits without a lamp are skipped.
    if (lamps[bit] != -1) display->SetChannelState(lamps[bit], (mask & (1u << bit)) != 0);
  }
}

void mainWindow::UpdateMultiChannelState() {
  if (device_ == nullptr) return;
  DWORD mask = 0;
  BOOL dolby = 0;
  // If either value cannot be read nothing is emitted, and the last announced state stands.
  if (device_->GetChannelMask(mask) != 0 || device_->GetDolbyState(dolby) != 0) return;
  // A mask above 3 has at least one bit beyond the lowest two: 0x3 is plain stereo and gives off,
  // 0x33 gives on if surround is on too.
  emit MultiChannelStateChanged(mask > 3 && dolby != 0);
}

void mainWindow::onMultiChannelStateChanged(bool on) {
  if (closing_) return;
  HumanWidget* display = rightPanel_->humanWidget();
  on ? display->startTimer() : display->stopTimer();
}

// Returns a reference, so callers can also assign through it. Which of the two flags it is depends
// on the source type selected at that moment; 7.1 has its own.
bool& mainWindow::decoderChoice() {
  return rightPanel_->humanWidget()->systemType() == HumanWidget::ST_7 ? pl2Chosen71_ : pl2Chosen_;
}

bool mainWindow::decoderOn() { return decoderChoice(); }

void mainWindow::sendDecoderState() {
  const int state = decoderOn() ? 1 : 0;
  // completeBinding() sets pl2Known_ to -1, which equals neither 0 nor 1, so the first call after
  // a binding does send.
  if (device_ == nullptr || state == pl2Known_) return;
  device_->SetDolbyPL2State(state);
  pl2Known_ = state;
}

// ---- User actions --------------------------------------------------------------------------

void mainWindow::EQBandChangeHandler(int band, int level) {
  // holdBandWrites_ is set while a binding loads the settings, when the sliders pass through the
  // built-in profile; the final levels are sent afterwards in one go.
  if (device_ != nullptr && band >= 0 && !holdBandWrites_) {
    device_->SetEQSingleBand(DWORD(band), level);
  }
}

void mainWindow::onDolbyButtonHandler(bool on) {
  if (device_ == nullptr) return;
  device_->SetDolbyState(on ? 1 : 0);
  // The multichannel state depends on surround as well as on the mask, so it is worked out again
  // after the write.
  UpdateMultiChannelState();
}

void mainWindow::SetLogoEnabled(bool on) {
  showSurroundPictures(on);
  sendDecoderState();
}

void mainWindow::onSpeakerConfigChange(HumanWidget::SystemType type) {
  const int channels = renderChannelCount();
  if (endpoint_ != nullptr) {
    for (const SpeakerConfigRow& row : kSpeakerConfigs) {
      // Writes only on a real difference: choosing ST_7 while the endpoint has 6 channels sets
      // mask 0x63F with 8, while choosing it at 8 channels writes nothing.
      if (row.type == type && channels != row.channels) {
        endpoint_->SetSpeakerConfig(EndpointRender, row.mask, row.channels, 0, 0);
      }
    }
  }
  // The new source type may select the other decoder flag, so the pictures and the headset's
  // decoder state are brought into line with it.
  SetLogoEnabled(bypassButton_->isChecked());
  emit RestartMicFeedback();
}

// Switches the feedback off and on again, but only if it was running, so a source type change
// never turns it on by itself.
void mainWindow::onRestartMicFeedback() {
  if (closing_ || endpoint_ == nullptr || !endpoint_->IsAudioInputFeedbackEnabled()) return;
  endpoint_->EnableAudioInputFeedback(0);
  endpoint_->EnableAudioInputFeedback(1);
}

void mainWindow::MicCheckChecked(int state) {
  SaveSettings();
  // Not guarded by updating_, unlike the save above it, which is skipped while settings load: a
  // box changed by loading still reaches the endpoint.
  if (endpoint_ != nullptr) endpoint_->EnableAudioInputFeedback(state == Qt::Checked ? 1 : 0);
}

void mainWindow::onMuteMicHandler(bool muted) {
  if (!updating_ && endpoint_ != nullptr) endpoint_->SetMute(EndpointCapture, muted ? 1 : 0);
}

void mainWindow::onMuteVolHandler(bool muted) {
  if (!updating_ && endpoint_ != nullptr) endpoint_->SetMute(EndpointRender, muted ? 1 : 0);
}

void mainWindow::onMicLevelChangeHandler(int level) {
  if (!updating_ && endpoint_ != nullptr) endpoint_->SetVolume(EndpointCapture, DWORD(level));
}

void mainWindow::onVolLevelChangeHandler(int level) {
  if (!updating_ && endpoint_ != nullptr) endpoint_->SetVolume(EndpointRender, DWORD(level));
}
