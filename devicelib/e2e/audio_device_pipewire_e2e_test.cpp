// The PipeWire back end of AudioDevice against a real, private PipeWire: a null sink stands in
// for the headset, a virtual source fed by pw-play for its microphone, and sonavexd serves the
// headset. Changes are made with the desktop's own tools (wpctl, pactl) and read back with them.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "devicelib/audio_device.h"
#include "devicelib/e2e/pipewire_e2e.h"
#include "devicelib/quillon_device.h"
#include "devicelib/win32/socket_transport.h"
#include "platform/win32/win32_platform.h"
#include "protocol/socket_paths.h"
#include "testing/required_environment.h"

namespace quillon {
namespace {

using namespace std::chrono_literals;
using e2e::run;
using e2e::waitUntil;
using win32::DWORD;
using win32::HRESULT;

struct Heard {
  enum Kind { Device, State, Volume } kind;
  EndpointType type;
  uint32_t value;
  std::thread::id thread{};
};

class RecordingHandler : public IAudioDeviceHandler {
 public:
  void OnDeviceChanged() override { add({Heard::Device, EndpointType(0), 0}); }
  void OnEndpointStateChanged(EndpointType type, EndpointState state) override {
    add({Heard::State, type, static_cast<uint32_t>(state)});
  }
  void OnEndpointVolumeChanged(EndpointType type, DWORD flags, DWORD reserved) override {
    add({Heard::Volume, type, flags});
  }

  size_t count(Heard::Kind kind, EndpointType type, uint32_t value) const {
    std::lock_guard guard(lock_);
    size_t n = 0;
    for (const Heard& h : heard_) n += h.kind == kind && h.type == type && h.value == value;
    return n;
  }
  size_t countOf(Heard::Kind kind, EndpointType type) const {
    std::lock_guard guard(lock_);
    size_t n = 0;
    for (const Heard& h : heard_) n += h.kind == kind && (kind == Heard::Device || h.type == type);
    return n;
  }
  bool waitFor(Heard::Kind kind, EndpointType type, uint32_t value,
               std::chrono::milliseconds limit = 5s) const {
    return waitUntil([&] { return count(kind, type, value) > 0; }, limit);
  }
  std::vector<Heard> heard() const {
    std::lock_guard guard(lock_);
    return heard_;
  }
  void clear() {
    std::lock_guard guard(lock_);
    heard_.clear();
  }

 private:
  void add(Heard h) {
    h.thread = std::this_thread::get_id();
    std::lock_guard guard(lock_);
    heard_.push_back(h);
  }
  mutable std::mutex lock_;
  std::vector<Heard> heard_;
};

class PipeWireEndpoints : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* session = std::getenv("QUILLON_PIPEWIRE");
    if (!session || std::string(session) != "1") QUILLON_GTEST_SKIP_MISSING("no private PipeWire session");
    static int serial = 0;
    sink_ = "qep_" + std::to_string(getpid()) + "_" + std::to_string(++serial);
    mic_ = sink_ + "_mic";
    virtual_ = "quillon_sonavex." + sink_;
    char pattern[] = "/tmp/quillon-endpoints-e2e.XXXXXX";
    work_ = mkdtemp(pattern);
    std::filesystem::create_directory(work_ + "/run");
    std::filesystem::permissions(work_ + "/run", std::filesystem::perms::owner_all);
    // This test's sockets and state; PipeWire is still found through its own variables.
    setenv("XDG_RUNTIME_DIR", (work_ + "/run").c_str(), 1);
    setenv("XDG_STATE_HOME", (work_ + "/state").c_str(), 1);
    ASSERT_TRUE(plugSink());
    ASSERT_TRUE(plugMic());
    ASSERT_TRUE(startDaemon());
    link_ = audioInterfaceLink();
    ASSERT_FALSE(link_.empty());
    device_ = AudioDevice::Create(&handler_, link_.c_str(), link_.c_str());
    ASSERT_NE(device_, nullptr);
  }

  void TearDown() override {
    if (device_) {
      // The session remembers the virtual sink's level for every later one: leave it as found.
      device_->SetVolume(EndpointRender, 100);
      device_->SetMute(EndpointRender, 0);
    }
    AudioDevice::Destroy(device_);
    daemon_ = e2e::Child();
    player_ = e2e::Child();
    for (const std::string& module : {micModule_, sinkModule_})
      if (!module.empty()) run("pactl unload-module " + module + " 2>/dev/null");
    if (!work_.empty()) std::filesystem::remove_all(work_);
  }

  static bool listed(const std::string& kind, const std::string& name) {
    int code = 0;
    run("pactl list short " + kind + " | awk '{print $2}' | grep -qx '" + name + "'", &code);
    return code == 0;
  }
  bool plugSink() {
    sinkModule_ = run("pactl load-module module-null-sink sink_name=" + sink_ +
                      " sink_properties='device.description=E2E-Headset device.bus-path=e2e:" +
                      sink_ + "' channels=2 channel_map=front-left,front-right rate=48000");
    return !sinkModule_.empty() && waitUntil([&] { return listed("sinks", sink_); }, 5s);
  }
  void unplugSink() {
    run("pactl unload-module " + sinkModule_);
    sinkModule_.clear();
  }
  // The headset's microphone: a virtual source on the same bus path as the headset.
  bool plugMic() {
    micModule_ = run("pactl load-module module-null-sink sink_name=" + mic_ +
                     " sink_properties='media.class=Audio/Source/Virtual"
                     " device.description=E2E-Microphone device.bus-path=e2e:" +
                     sink_ + "' channels=1 channel_map=mono rate=48000");
    return !micModule_.empty() && waitUntil([&] { return listed("sources", mic_); }, 5s);
  }
  void unplugMic() {
    run("pactl unload-module " + micModule_);
    micModule_.clear();
  }
  bool startDaemon() {
    daemon_ = e2e::Child({QUILLON_SONAVEXD, "--device", sink_}, work_ + "/sonavexd.log");
    return waitUntil([&] { return std::filesystem::exists(socketPath()); }, 10s) &&
           waitUntil([&] { return listed("sinks", virtual_); }, 10s);
  }
  std::string socketPath() const { return socketDirectory() + "/" + socketFileName(sink_); }

  // The link the panel hands to AudioDevice: the daemon's answer to GetAudioInterface.
  std::u16string audioInterfaceLink() {
    win32::SocketTransport transport;
    win32::Win32Platform api(transport);
    QuillonDevice device(api);
    if (device.Open(win32::pathToUtf16(socketPath()).c_str(), nullptr) != 0) return {};
    win32::WCHAR* link = nullptr;
    std::u16string out;
    if (device.GetAudioInterface(&link) == 0) out = link;
    QuillonDevice::FreeArray(link);
    return out;
  }

  // What pactl shows for a node: "Volume: ... NN% ..." and "Mute: yes|no".
  std::string pactlVolume(EndpointType type) const {
    return type == EndpointRender ? run("pactl get-sink-volume " + virtual_ + " | head -1")
                                  : run("pactl get-source-volume " + mic_ + " | head -1");
  }
  std::string pactlMute(EndpointType type) const {
    return type == EndpointRender ? run("pactl get-sink-mute " + virtual_)
                                  : run("pactl get-source-mute " + mic_);
  }
  std::string nodeOf(EndpointType type) const {
    return e2e::nodeId(type == EndpointRender ? virtual_ : mic_);
  }
  uint32_t pactlIndex(const std::string& kind, const std::string& name) const {
    return static_cast<uint32_t>(std::stoul(
        run("pactl list short " + kind + " | awk '$2 == \"" + name + "\" {print $1}'")));
  }

  void initializeBound() {
    ASSERT_TRUE(device_->Initialize());
    ASSERT_EQ(device_->GetEndpointState(EndpointRender), EndpointStateActive);
    ASSERT_EQ(device_->GetEndpointState(EndpointCapture), EndpointStateActive);
  }

  std::string sink_, mic_, virtual_, work_;
  std::string sinkModule_, micModule_;
  e2e::Child daemon_, player_;
  std::u16string link_;
  RecordingHandler handler_;
  AudioDevice* device_ = nullptr;
};

TEST_F(PipeWireEndpoints, BindsTheVirtualSinkAndTheHeadsetsMicrophone) {
  initializeBound();
  // The states of Initialize come on the calling thread, before it returns.
  for (EndpointType type : {EndpointRender, EndpointCapture}) {
    ASSERT_EQ(handler_.count(Heard::State, type, EndpointStateActive), 1u);
    EXPECT_EQ(handler_.heard()[type == EndpointRender ? 0 : 1].thread, std::this_thread::get_id());
  }
  EXPECT_EQ(device_->GetChannelCount(EndpointRender), 8u);
  EXPECT_EQ(device_->GetChannelCount(EndpointCapture), 1u);
  EXPECT_EQ(device_->GetWaveDeviceId(EndpointRender), int32_t(pactlIndex("sinks", virtual_)));
  EXPECT_EQ(device_->GetWaveDeviceId(EndpointCapture), int32_t(pactlIndex("sources", mic_)));
  DWORD mask = 0;
  EXPECT_EQ(device_->GetSpeakerConfig(EndpointCapture, &mask), 0);
  EXPECT_EQ(mask, 0x4u);
  EXPECT_EQ(device_->GetSpeakerConfig(EndpointRender, &mask), 0);
  EXPECT_EQ(mask, 0x63Fu);

  // Uninitialize reports both absent; a second Initialize binds them again.
  handler_.clear();
  device_->Uninitialize();
  EXPECT_EQ(handler_.count(Heard::State, EndpointRender, EndpointStateAbsent), 1u);
  EXPECT_EQ(handler_.count(Heard::State, EndpointCapture, EndpointStateAbsent), 1u);
  EXPECT_EQ(device_->GetWaveDeviceId(EndpointRender), -1);
  initializeBound();
  EXPECT_EQ(device_->GetChannelCount(EndpointRender), 8u);
}

TEST_F(PipeWireEndpoints, LibraryChangesAreWhatTheDesktopToolsRead) {
  initializeBound();
  struct Row {
    EndpointType type;
    DWORD percent;
  };
  for (const Row& row : {Row{EndpointRender, 37}, Row{EndpointRender, 100}, Row{EndpointRender, 0},
                         Row{EndpointCapture, 64}, Row{EndpointCapture, 1}}) {
    SCOPED_TRACE(testing::Message() << "type " << row.type << " at " << row.percent << "%");
    ASSERT_TRUE(device_->SetVolume(row.type, row.percent));
    const std::string shown = " " + std::to_string(row.percent) + "% ";
    EXPECT_TRUE(waitUntil([&] { return pactlVolume(row.type).find(shown) != std::string::npos; }, 2s))
        << pactlVolume(row.type);
    EXPECT_EQ(device_->GetVolume(row.type), row.percent);
  }
  for (EndpointType type : {EndpointRender, EndpointCapture}) {
    ASSERT_TRUE(device_->SetMute(type, 1));
    EXPECT_TRUE(waitUntil([&] { return pactlMute(type) == "Mute: yes"; }, 2s)) << pactlMute(type);
    EXPECT_TRUE(device_->GetMute(type));
    ASSERT_TRUE(device_->SetMute(type, 0));
    EXPECT_TRUE(waitUntil([&] { return pactlMute(type) == "Mute: no"; }, 2s)) << pactlMute(type);
    EXPECT_FALSE(device_->GetMute(type));
  }
  // And what the tools set is what the library reads: wpctl's 0.30 is pactl's 30%. The tools
  // return before every client's view of the node has caught up, so the reading may lag a little.
  run("wpctl set-volume " + nodeOf(EndpointRender) + " 0.30");
  EXPECT_TRUE(waitUntil([&] { return device_->GetVolume(EndpointRender) == 30u; }, 2s))
      << device_->GetVolume(EndpointRender);
  run("pactl set-source-volume " + mic_ + " 42%");
  EXPECT_TRUE(waitUntil([&] { return device_->GetVolume(EndpointCapture) == 42u; }, 2s))
      << device_->GetVolume(EndpointCapture);
}

TEST_F(PipeWireEndpoints, ChangesMadeElsewhereReachTheHandler) {
  initializeBound();
  struct Row {
    const char* what;
    EndpointType type;
    std::string command;  // %ID% is the node's id
    DWORD flags;
  };
  const Row rows[] = {
      {"volume of the sink", EndpointRender, "wpctl set-volume %ID% 0.25", 1},
      {"mute of the sink", EndpointRender, "wpctl set-mute %ID% 1", 2},
      {"unmute of the sink", EndpointRender, "wpctl set-mute %ID% 0", 2},
      {"volume of the microphone", EndpointCapture, "wpctl set-volume %ID% 0.5", 1},
      {"mute of the microphone", EndpointCapture, "wpctl set-mute %ID% 1", 2},
      {"balance of the sink", EndpointRender, "pactl set-sink-volume %NAME% 20% 25% 25% 25% 25% 25% 25% 25%", 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    handler_.clear();
    std::string command = row.command;
    if (auto at = command.find("%ID%"); at != std::string::npos) command.replace(at, 4, nodeOf(row.type));
    if (auto at = command.find("%NAME%"); at != std::string::npos) command.replace(at, 6, virtual_);
    const auto start = std::chrono::steady_clock::now();
    run(command);
    ASSERT_TRUE(handler_.waitFor(Heard::Volume, row.type, row.flags));
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    std::printf("%s reached the handler after %lld ms\n", row.what, static_cast<long long>(ms.count()));
    const std::vector<Heard> heard = handler_.heard();
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_NE(heard[0].thread, std::this_thread::get_id());
  }
}

TEST_F(PipeWireEndpoints, SetVolumeUnmutesTheRenderEndpointAndSaysSoOnce) {
  initializeBound();
  ASSERT_TRUE(device_->SetMute(EndpointRender, 1));
  ASSERT_TRUE(device_->SetMute(EndpointCapture, 1));
  handler_.clear();
  ASSERT_TRUE(device_->SetVolume(EndpointRender, 50));
  ASSERT_TRUE(device_->SetVolume(EndpointCapture, 50));
  EXPECT_EQ(pactlMute(EndpointRender), "Mute: no");
  EXPECT_NE(pactlVolume(EndpointRender).find(" 50% "), std::string::npos);
  EXPECT_EQ(pactlMute(EndpointCapture), "Mute: yes");
  // A change made elsewhere afterwards marks the point by which any echo of the library's
  // own changes would have been reported.
  run("wpctl set-volume " + nodeOf(EndpointCapture) + " 0.2");
  ASSERT_TRUE(handler_.waitFor(Heard::Volume, EndpointCapture, 1));
  const std::vector<Heard> heard = handler_.heard();
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_EQ(heard[0].kind, Heard::Volume);
  EXPECT_EQ(heard[0].type, EndpointRender);
  EXPECT_EQ(heard[0].value, 2u);
  EXPECT_EQ(heard[0].thread, std::this_thread::get_id());
}

TEST_F(PipeWireEndpoints, EndpointsComingAndGoingChangeTheirStates) {
  initializeBound();
  const int32_t renderBefore = device_->GetWaveDeviceId(EndpointRender);
  handler_.clear();
  unplugMic();
  ASSERT_TRUE(handler_.waitFor(Heard::State, EndpointCapture, EndpointStateAbsent));
  EXPECT_EQ(device_->GetWaveDeviceId(EndpointCapture), -1);
  EXPECT_EQ(device_->GetVolume(EndpointCapture), 0u);
  ASSERT_TRUE(plugMic());
  ASSERT_TRUE(handler_.waitFor(Heard::State, EndpointCapture, EndpointStateActive));

  handler_.clear();
  unplugSink();  // sonavexd drops the virtual sink with the headset
  ASSERT_TRUE(handler_.waitFor(Heard::State, EndpointRender, EndpointStateAbsent));
  EXPECT_FALSE(device_->SetVolume(EndpointRender, 10));
  ASSERT_TRUE(plugSink());
  ASSERT_TRUE(handler_.waitFor(Heard::State, EndpointRender, EndpointStateActive));
  EXPECT_NE(device_->GetWaveDeviceId(EndpointRender), renderBefore);
  EXPECT_TRUE(waitUntil([&] { return device_->GetEndpointState(EndpointCapture) == EndpointStateActive; }, 5s));
  EXPECT_TRUE(device_->SetVolume(EndpointRender, 10));
}

TEST_F(PipeWireEndpoints, DefaultDeviceChangeIsReported) {
  initializeBound();
  run("pactl set-default-sink " + sink_);
  handler_.clear();
  run("pactl set-default-sink " + virtual_);
  EXPECT_TRUE(waitUntil([&] { return handler_.countOf(Heard::Device, EndpointRender) > 0; }, 5s));
}

TEST_F(PipeWireEndpoints, MicrophoneCheckPlaysTheMicrophoneOnlyWhileOnAndBound) {
  const std::string tone = work_ + "/tone.wav";
  ASSERT_EQ(std::system((std::string(QUILLON_GEN) + " --layout mono --kind tones --seconds 60 " + tone +
                         " >/dev/null").c_str()), 0);
  // pw-play feeds the microphone's input, as a session manager links no player to a source.
  const std::string feed = sink_ + "_feed";
  auto play = [&] {
    player_ = e2e::Child({"pw-play", "--target", "0", "--properties", "node.name=" + feed, tone});
    ASSERT_TRUE(waitUntil([&] { return run("pw-link -o").find(feed + ":output_MONO") != std::string::npos; }, 5s));
    ASSERT_EQ(run("pw-link " + feed + ":output_MONO " + mic_ + ":input_MONO; echo $?"), "0");
  };
  auto loopbackListed = [] { return !e2e::nodeId("output.quillon.microphone-check").empty(); };
  initializeBound();
  // The session may restore an earlier volume on the sink; the levels below assume 100%.
  ASSERT_TRUE(device_->SetVolume(EndpointRender, 100));
  e2e::SinkLevelMeter ear(sink_);
  play();
  // Off: the ear hears nothing for a second's worth of blocks.
  ASSERT_TRUE(waitUntil([&] { return ear.quietRun() > 48; }, 10s));
  ear.resetCounts();
  ASSERT_TRUE(waitUntil([&] { return ear.quietRun() > 48; }, 10s));
  EXPECT_EQ(ear.loudBlocks(), 0u);

  device_->EnableAudioInputFeedback(1);
  EXPECT_TRUE(waitUntil([&] { return ear.loudBlocks() > 5; }, 5s));

  // A loopback that ends on its own while both endpoints stay (here one of its streams is
  // destroyed from outside) is started again, and heard. The library starts one at most once a
  // second: at once when the last start is a second old, else when that second is over.
  const std::string playback = "output.quillon.microphone-check";
  const std::string capture = "input.quillon.microphone-check";
  auto appeared = std::chrono::steady_clock::now();  // when the running loopback appeared
  // Destroys that stream of the running loopback once the loopback is `age` old; the time
  // until the next one appears.
  auto endAt = [&](const std::string& stream, std::chrono::milliseconds age) {
    std::this_thread::sleep_until(appeared + age);
    const std::string serial = e2e::nodeSerial(stream);
    EXPECT_FALSE(serial.empty());
    const auto destroyed = std::chrono::steady_clock::now();
    run("pw-cli destroy " + e2e::nodeId(stream) + " >/dev/null 2>&1");
    EXPECT_TRUE(waitUntil([&] {
      const std::string now = e2e::nodeSerial(stream);
      return !now.empty() && now != serial;
    }, 5s)) << stream << " did not come back";
    appeared = std::chrono::steady_clock::now();
    return std::chrono::duration_cast<std::chrono::milliseconds>(appeared - destroyed).count();
  };
  // The stand-in microphone (a null sink fed by pw-play) now and then falls silent by itself as
  // the graph regroups around a new loopback, for every client that records it; it is fed
  // afresh then, as the loopback can only pass on what the microphone captures.
  e2e::SinkLevelMeter micLevel(mic_, false);
  struct Ending {
    const std::string& stream;
    std::chrono::milliseconds age;
  };
  const std::vector<std::vector<Ending>> chains = {
      {{playback, 1100ms}},                     // started again at once
      {{playback, 1100ms}, {playback, 0ms}},    // the second held back for most of a second
      {{playback, 1100ms}, {capture, 700ms}},   // the second held back for the rest of it
  };
  for (const std::vector<Ending>& chain : chains) {
    std::string trace;
    for (const Ending& ending : chain)
      trace += ending.stream + " destroyed at " + std::to_string(ending.age.count()) +
               " ms: the next after " + std::to_string(endAt(ending.stream, ending.age)) +
               " ms; ";
    SCOPED_TRACE(trace);
    ear.resetCounts();
    micLevel.resetCounts();
    bool heard = waitUntil([&] { return ear.loudBlocks() > 5; }, 2s);
    const bool micSilent = !heard && micLevel.loudBlocks() == 0;
    if (micSilent) {
      play();
      ear.resetCounts();
      heard = waitUntil([&] { return ear.loudBlocks() > 5; }, 5s);
    }
    EXPECT_TRUE(heard) << ear.blocks() << " blocks heard, " << ear.loudBlocks()
                       << " loud; the microphone " << micLevel.loudBlocks()
                       << " loud blocks; links:\n" << run("pw-link -l");
    std::printf("%s%s\n", trace.c_str(),
                micSilent ? "(the microphone had fallen silent and was fed again)" : "");
  }

  // The microphone goes: monitoring ends; it comes back: monitoring resumes by itself.
  player_ = e2e::Child();
  unplugMic();
  ASSERT_TRUE(handler_.waitFor(Heard::State, EndpointCapture, EndpointStateAbsent));
  EXPECT_TRUE(waitUntil([&] { return !loopbackListed(); }, 5s));
  ASSERT_TRUE(plugMic());
  ASSERT_TRUE(waitUntil([&] { return device_->GetEndpointState(EndpointCapture) == EndpointStateActive; }, 5s));
  play();
  ear.resetCounts();
  EXPECT_TRUE(waitUntil([&] { return ear.loudBlocks() > 5; }, 10s))
      << "loopback " << (loopbackListed() ? "listed" : "missing") << ", " << ear.blocks()
      << " blocks heard, " << ear.loudBlocks() << " loud";

  // Off again: the loopback is gone when the call returns, and the ear goes quiet.
  device_->EnableAudioInputFeedback(0);
  EXPECT_FALSE(loopbackListed());
  EXPECT_TRUE(waitUntil([&] { return ear.quietRun() > 48; }, 5s));
}

TEST_F(PipeWireEndpoints, SpeakerConfigurationGoesToTheDaemon) {
  initializeBound();
  handler_.clear();
  EXPECT_EQ(device_->SetSpeakerConfig(EndpointRender, 0x3F, 6, 0, 0), 0);
  DWORD mask = 0;
  EXPECT_EQ(device_->GetSpeakerConfig(EndpointRender, &mask), 0);
  EXPECT_EQ(mask, 0x3Fu);
  // sonavexd makes the sink anew in the new layout.
  ASSERT_TRUE(handler_.waitFor(Heard::State, EndpointRender, EndpointStateAbsent));
  ASSERT_TRUE(handler_.waitFor(Heard::State, EndpointRender, EndpointStateActive));
  EXPECT_TRUE(waitUntil([&] { return device_->GetChannelCount(EndpointRender) == 6; }, 5s));
}

TEST_F(PipeWireEndpoints, QuillonctlReadsAndSetsTheEndpoints) {
  const std::string ctl = std::string(QUILLON_QUILLONCTL) + " -d " + socketPath() + " ";
  struct Row {
    std::string command, printed, pactl;
    EndpointType type;
    bool mute;
  };
  const Row rows[] = {
      {"set volume 37", "", " 37% ", EndpointRender, false},
      {"get volume", "37", "", EndpointRender, false},
      {"set mute 1", "", "Mute: yes", EndpointRender, true},
      {"--json get mute", "{\"mute\": 1}", "", EndpointRender, true},
      {"set mic-volume 8", "", " 8% ", EndpointCapture, false},
      {"--json get mic-volume", "{\"mic-volume\": 8}", "", EndpointCapture, false},
      {"set mic-mute 1", "", "Mute: yes", EndpointCapture, true},
      {"set mic-mute 0", "", "Mute: no", EndpointCapture, true},
      {"get mic-mute", "0", "", EndpointCapture, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.command);
    int code = -1;
    EXPECT_EQ(run(ctl + row.command, &code), row.printed);
    EXPECT_EQ(code, 0);
    if (row.pactl.empty()) continue;
    const std::string read = row.mute ? pactlMute(row.type) : pactlVolume(row.type);
    EXPECT_NE(read.find(row.pactl), std::string::npos) << read;
  }
  int code = 0;
  run(ctl + "set volume 101 2>/dev/null", &code);
  EXPECT_EQ(code, 2);
  run("pactl set-source-volume " + mic_ + " 64%");
  EXPECT_EQ(run(ctl + "get mic-volume"), "64");

  // monitor holds the check on until interrupted.
  e2e::Child monitor({QUILLON_QUILLONCTL, "-d", socketPath(), "monitor"}, work_ + "/monitor.log");
  auto loopback = [] { return !e2e::nodeId("output.quillon.microphone-check").empty(); };
  EXPECT_TRUE(waitUntil(loopback, 5s));
  const int status = monitor.stop(SIGINT);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_FALSE(loopback());
  EXPECT_EQ(run("cat " + work_ + "/monitor.log"),
            "quillonctl: microphone check on until interrupted\non\noff");

  unplugMic();
  EXPECT_EQ(run(ctl + "get mic-volume 2>&1", &code),
            "quillonctl: cannot read mic-volume: the headset's sink or microphone is not there");
  EXPECT_EQ(code, 1);
}

TEST_F(PipeWireEndpoints, BadInputGetsClearResults) {
  initializeBound();
  const std::string before = pactlVolume(EndpointRender);
  for (DWORD percent : {101u, 1000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(percent);
    EXPECT_FALSE(device_->SetVolume(EndpointRender, percent));
    EXPECT_FALSE(device_->SetVolume(EndpointCapture, percent));
  }
  EXPECT_EQ(pactlVolume(EndpointRender), before);
  for (int raw : {0, 3, -1, 1000}) {
    SCOPED_TRACE(raw);
    const auto type = static_cast<EndpointType>(raw);
    DWORD mask = 0x1234;
    EXPECT_EQ(device_->GetVolume(type), 0u);
    EXPECT_FALSE(device_->SetVolume(type, 10));
    EXPECT_FALSE(device_->GetMute(type));
    EXPECT_FALSE(device_->SetMute(type, 1));
    EXPECT_EQ(device_->GetChannelCount(type), 0u);
    EXPECT_EQ(device_->GetWaveDeviceId(type), -1);
    EXPECT_EQ(device_->GetEndpointState(type), EndpointStateUnknown);
    EXPECT_EQ(device_->SetSpeakerConfig(type, 0x3, 2, 0, 0), win32::E_INVALIDARG);
    EXPECT_EQ(device_->GetSpeakerConfig(type, &mask), win32::E_INVALIDARG);
    EXPECT_EQ(mask, 0x1234u);
  }
  struct Row {
    EndpointType type;
    DWORD mask;
    uint16_t channels;
    HRESULT expected;
  };
  const Row rows[] = {
      {EndpointRender, 0x0, 0, HRESULT(0x80070491)},         // in no row
      {EndpointRender, 0x7, 3, HRESULT(0x80070491)},         // in no row
      {EndpointRender, 0xFFFFFFFF, 32, HRESULT(0x80070491)}, // in no row
      {EndpointRender, 0x3F, 8, win32::E_INVALIDARG},        // channels disagree with the mask
      {EndpointCapture, 0x3, 2, HRESULT(0x80070032)},        // a microphone takes no layout
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << row.mask);
    EXPECT_EQ(device_->SetSpeakerConfig(row.type, row.mask, row.channels, 0, 0), row.expected);
  }
  EXPECT_EQ(device_->GetSpeakerConfig(EndpointRender, nullptr), win32::E_POINTER);
  DWORD mask = 0;
  EXPECT_EQ(device_->GetSpeakerConfig(EndpointRender, &mask), 0);
  EXPECT_EQ(mask, 0x63Fu);
  // Quadraphonic is the endpoint's row beyond the driver's five; the daemon takes it.
  EXPECT_EQ(device_->SetSpeakerConfig(EndpointRender, 0x33, 4, 0, 0), 0);
  EXPECT_EQ(device_->GetSpeakerConfig(EndpointRender, &mask), 0);
  EXPECT_EQ(mask, 0x33u);
  EXPECT_EQ(device_->SetSpeakerConfig(EndpointRender, 0x63F, 8, 0, 0), 0);
}

TEST_F(PipeWireEndpoints, DaemonGoingAwayMidCallFailsCleanly) {
  initializeBound();
  std::atomic<bool> killed{false};
  std::atomic<int> afterKill{0}, failuresAfterKill{0};
  std::thread caller([&] {
    for (int i = 0; afterKill.load() < 20; ++i) {
      const bool wasKilled = killed.load();
      DWORD mask = 0xDEAD;
      const HRESULT set = device_->SetSpeakerConfig(EndpointRender, i % 2 ? 0xFF : 0x63F, 8, 0, 0);
      const HRESULT get = device_->GetSpeakerConfig(EndpointRender, &mask);
      if (get != 0) {
        EXPECT_EQ(mask, 0xDEADu);
      }
      if (wasKilled) {
        afterKill.fetch_add(1);
        failuresAfterKill.fetch_add(set < 0 && get < 0);
      }
    }
  });
  std::this_thread::sleep_for(200ms);
  daemon_.stop(SIGKILL);
  killed.store(true);
  caller.join();
  EXPECT_EQ(failuresAfterKill.load(), 20);
  // The virtual sink went with the daemon (the layouts set before made it anew each time,
  // so only the last state counts).
  EXPECT_TRUE(waitUntil([&] { return device_->GetEndpointState(EndpointRender) == EndpointStateAbsent &&
                                     device_->GetWaveDeviceId(EndpointRender) == -1; }, 5s));
  EXPECT_FALSE(device_->SetVolume(EndpointRender, 20));
}

TEST_F(PipeWireEndpoints, NotificationsArriveWhileAnotherThreadSetsValues) {
  initializeBound();
  std::atomic<bool> done{false};
  std::thread setter([&] {
    for (DWORD i = 0; !done.load(); ++i) {
      device_->SetVolume(EndpointRender, i % 101);
      device_->SetMute(EndpointCapture, i % 2);
      device_->GetVolume(EndpointCapture);
      device_->EnableAudioInputFeedback(i % 3 == 0);
    }
  });
  const std::string micNode = nodeOf(EndpointCapture), sinkNode = nodeOf(EndpointRender);
  for (int i = 0; i < 15; ++i) {
    run("wpctl set-volume " + micNode + " 0." + std::to_string(10 + i * 5));
    run("wpctl set-volume " + sinkNode + " 0." + std::to_string(10 + i * 5));
  }
  done.store(true);
  setter.join();
  EXPECT_TRUE(handler_.waitFor(Heard::Volume, EndpointCapture, 1));
  device_->EnableAudioInputFeedback(0);
  ASSERT_TRUE(device_->SetVolume(EndpointRender, 33));
  EXPECT_NE(pactlVolume(EndpointRender).find(" 33% "), std::string::npos);
}

}  // namespace
}  // namespace quillon
