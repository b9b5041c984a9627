// A headset for the main window to bind, on either platform: sonavexd serving its virtual
// headset on a real socket, or the simulated Windows machine with its driver, desktop and
// audio engine. Each rig also plays "another program": a second control client that reads the
// driver and changes it behind the panel's back.
#pragma once

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "app/device_platform.h"
#include "app/simulated_machine.h"
#include "devicelib/quillon_device.h"
#include "platform/win32/win32_platform.h"

class HeadsetRig {
 public:
  virtual ~HeadsetRig() = default;
  // Where the panel finds the headset; also the process's platform while the rig lives.
  virtual quillon::win32::Win32Api& api() = 0;
  virtual bool plug() = 0;
  virtual void unplug() = 0;
  // Whether the platform has an endpoint back end.
  virtual bool hasEndpoints() const = 0;
  // Another program's change of one band.
  virtual bool setBandElsewhere(int band, int level) = 0;

  // The endpoints as the system shows them: volume in percent, mute, the render side's
  // channel count; -1 when unknown. And another program's change of them.
  virtual int endpointVolume(bool render) { return -1; }
  virtual int endpointMute(bool render) { return -1; }
  virtual int renderChannels() { return -1; }
  virtual bool setEndpointVolumeElsewhere(bool render, int percent) { return false; }
  virtual bool setEndpointMuteElsewhere(bool render, bool mute) { return false; }

  // The driver as a second client reads it; -100 when it cannot be read.
  int band(int index) {
    quillon::win32::LONG level = -100;
    if (!openClient() || client_->GetEQSingleBand(index, level) != 0) return -100;
    return level;
  }
  int dolby() {
    quillon::win32::BOOL state = -1;
    if (!openClient() || client_->GetDolbyState(state) != 0) return -1;
    return state;
  }
  int pl2() {
    quillon::win32::BOOL state = -1;
    if (!openClient() || client_->GetDolbyPL2State(state) != 0) return -1;
    return state;
  }
  quillon::QuillonDevice* client() { return openClient() ? client_.get() : nullptr; }
  // One more client, whose events go to listener; null when it cannot open.
  std::unique_ptr<quillon::QuillonDevice> listeningClient(
      quillon::IQuillonDeviceEventsListener* listener) {
    auto client = std::make_unique<quillon::QuillonDevice>(api());
    if (client->Open(controlPath().c_str(), listener) != 0) return nullptr;
    return client;
  }

 protected:
  virtual std::u16string controlPath() = 0;
  void dropClient() { client_.reset(); }

 private:
  bool openClient() {
    if (client_) return true;
    auto client = std::make_unique<quillon::QuillonDevice>(api());
    if (client->Open(controlPath().c_str(), nullptr) != 0) return false;
    client_ = std::move(client);
    return true;
  }
  std::unique_ptr<quillon::QuillonDevice> client_;
};

class SimulatedRig final : public HeadsetRig {
 public:
  SimulatedRig() {
    machine_.desktop().CoInitializeEx(nullptr, quillon::win32::COINIT_APARTMENTTHREADED);
    quillon::win32::setCurrentWin32(&machine_.api());
  }
  ~SimulatedRig() override {
    dropClient();
    quillon::win32::setCurrentWin32(nullptr);
    machine_.desktop().CoUninitialize();
  }
  quillon::win32::Win32Api& api() override { return machine_.api(); }
  bool plug() override { return machine_.plug(); }
  void unplug() override {
    dropClient();
    machine_.unplug();
  }
  bool hasEndpoints() const override { return true; }
  bool setBandElsewhere(int band, int level) override {
    return client() != nullptr && client()->SetEQSingleBand(band, level) == 0;
  }
  SimulatedMachine& machine() { return machine_; }

  int endpointVolume(bool render) override {
    float scalar = -1;
    auto endpoint = machine_.engine().find(endpointId(render));
    if (!endpoint || machine_.engine().getVolume(*endpoint, &scalar) < 0) return -1;
    return qRound(scalar * 100);
  }
  int endpointMute(bool render) override {
    quillon::win32::BOOL mute = -1;
    auto endpoint = machine_.engine().find(endpointId(render));
    if (!endpoint || machine_.engine().getMute(*endpoint, &mute) < 0) return -1;
    return mute;
  }
  int renderChannels() override {
    return machine_.engine().deviceFormat(machine_.renderEndpoint()).Format.nChannels;
  }
  bool setEndpointVolumeElsewhere(bool render, int percent) override {
    machine_.engine().setVolumeElsewhere(endpointId(render), percent / 100.0f);
    return true;
  }
  bool setEndpointMuteElsewhere(bool render, bool mute) override {
    machine_.engine().setMuteElsewhere(endpointId(render), mute);
    return true;
  }
  std::u16string endpointId(bool render) const {
    return render ? machine_.renderEndpoint() : machine_.captureEndpoint();
  }

 protected:
  std::u16string controlPath() override { return machine_.controlInterface(); }

 private:
  SimulatedMachine machine_;
};

#ifdef TONEDECK_SONAVEXD
// sonavexd on its socket in a runtime folder of the test's own.
class SocketRig : public HeadsetRig {
 public:
  SocketRig() {
    QDir().mkpath(runDir());
    QFile::setPermissions(runDir(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                        QFileDevice::ExeOwner);
    platform_ = createSocketPlatform(socketDir().toStdString());
    quillon::win32::setCurrentWin32(&platform_->api());
  }
  ~SocketRig() override {
    dropClient();
    stopDaemon();
    quillon::win32::setCurrentWin32(nullptr);
  }
  quillon::win32::Win32Api& api() override { return platform_->api(); }
  bool setBandElsewhere(int band, int level) override {
    return quillonctl({"set", "eq-band", QString::number(band), QString::number(level)}) == 0;
  }
  int quillonctl(const QStringList& arguments) {
    QProcess ctl;
    ctl.setProcessEnvironment(environment());
    ctl.setProcessChannelMode(QProcess::ForwardedChannels);
    ctl.start(TONEDECK_QUILLONCTL, QStringList{"-d", socketPath()} + arguments);
    return ctl.waitForFinished() && ctl.exitStatus() == QProcess::NormalExit ? ctl.exitCode() : -1;
  }
  virtual QString socketPath() const = 0;

 protected:
  std::u16string controlPath() override { return socketPath().toStdU16String(); }
  bool startDaemon(const QStringList& arguments) {
    daemon_.setProcessEnvironment(environment());
    daemon_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    daemon_.start(TONEDECK_SONAVEXD, arguments);
    if (!daemon_.waitForStarted()) return false;
    return QTest::qWaitFor([&] { return QFileInfo::exists(socketPath()); }, 10000);
  }
  void stopDaemon() {
    if (daemon_.state() == QProcess::NotRunning) return;
    daemon_.terminate();
    daemon_.waitForFinished();
  }
  bool daemonRuns() const { return daemon_.state() == QProcess::Running; }
  QString socketDir() const { return runDir() + "/quillon"; }
  // The test's sockets and state; PipeWire is still found through its own variables.
  QProcessEnvironment environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_RUNTIME_DIR", runDir());
    env.insert("XDG_STATE_HOME", dir_.filePath("state"));
    return env;
  }

 private:
  QString runDir() const { return dir_.filePath("run"); }

  QTemporaryDir dir_;
  std::unique_ptr<DevicePlatform> platform_;
  QProcess daemon_;
};

// The daemon's virtual headset, without PipeWire: plugging starts the daemon, unplugging
// stops it. It has no endpoints.
class DaemonRig final : public SocketRig {
 public:
  bool plug() override { return startDaemon({"--virtual"}); }
  void unplug() override {
    dropClient();
    stopDaemon();
  }
  bool hasEndpoints() const override { return false; }
  QString socketPath() const override { return socketDir() + "/virtual-headset"; }
};

// A headset on the private PipeWire session: a null sink with a microphone source on the same
// bus, served by sonavexd as a 7.1 virtual sink. Unplugging takes both away from PipeWire; the
// daemon keeps running and serves the headset again when it comes back.
class PipeWireRig final : public SocketRig {
 public:
  PipeWireRig() : runtime_(qgetenv("XDG_RUNTIME_DIR")) {
    static int serial = 0;
    sink_ = QString("qtd_%1_%2").arg(QCoreApplication::applicationPid()).arg(++serial);
    // The endpoint back end reaches the daemon in the process's own runtime folder, as a
    // panel and the daemon of one session share it.
    qputenv("XDG_RUNTIME_DIR", environment().value("XDG_RUNTIME_DIR").toUtf8());
  }
  ~PipeWireRig() override {
    qputenv("XDG_RUNTIME_DIR", runtime_);
    // The session remembers levels: leave the sink and the microphone as found.
    shell("pactl set-sink-volume " + virtualSink() + " 100%; pactl set-sink-mute " +
          virtualSink() + " 0; pactl set-source-volume " + mic() + " 100%; pactl set-source-mute " +
          mic() + " 0");
    dropClient();
    stopDaemon();
    unplug();
  }
  static bool available() { return qgetenv("QUILLON_PIPEWIRE") == "1"; }

  bool plug() override {
    sinkModule_ = shell("pactl load-module module-null-sink sink_name=" + sink_ +
                        " sink_properties='device.description=Panel-Headset device.bus-path=e2e:" +
                        sink_ + "' channels=2 channel_map=front-left,front-right rate=48000");
    micModule_ = shell("pactl load-module module-null-sink sink_name=" + mic() +
                       " sink_properties='media.class=Audio/Source/Virtual"
                       " device.description=Panel-Microphone device.bus-path=e2e:" +
                       sink_ + "' channels=1 channel_map=mono rate=48000");
    if (sinkModule_.isEmpty() || micModule_.isEmpty()) return false;
    if (!daemonRuns() && !startDaemon({"--device", sink_})) return false;
    return QTest::qWaitFor(
        [&] { return QFileInfo::exists(socketPath()) && listed("sinks", virtualSink()); }, 10000);
  }
  void unplug() override {
    dropClient();
    for (QString* module : {&micModule_, &sinkModule_}) {
      if (!module->isEmpty()) shell("pactl unload-module " + *module);
      module->clear();
    }
    (void)QTest::qWaitFor([&] { return !QFileInfo::exists(socketPath()); }, 10000);
  }
  bool hasEndpoints() const override { return true; }
  QString socketPath() const override { return socketDir() + "/" + sink_; }

  int endpointVolume(bool render) override {
    const QString line = shell(render ? "pactl get-sink-volume " + virtualSink() + " | head -1"
                                      : "pactl get-source-volume " + mic() + " | head -1");
    const QRegularExpressionMatch percent = QRegularExpression(" (\\d+)% ").match(line);
    return percent.hasMatch() ? percent.captured(1).toInt() : -1;
  }
  int endpointMute(bool render) override {
    const QString line = shell(render ? "pactl get-sink-mute " + virtualSink()
                                      : "pactl get-source-mute " + mic());
    return line == "Mute: yes" ? 1 : line == "Mute: no" ? 0 : -1;
  }
  int renderChannels() override {
    const QString spec = shell("pactl list short sinks | awk '$2 == \"" + virtualSink() +
                               "\" {print $4, $5, $6}'");
    const QRegularExpressionMatch channels = QRegularExpression("(\\d+)ch").match(spec);
    return channels.hasMatch() ? channels.captured(1).toInt() : -1;
  }
  bool setEndpointVolumeElsewhere(bool render, int percent) override {
    return !shell(render ? "pactl set-sink-volume " + virtualSink() : "pactl set-source-volume " + mic(),
                  QString(" %1% && echo done").arg(percent))
                .isEmpty();
  }
  bool setEndpointMuteElsewhere(bool render, bool mute) override {
    return !shell(render ? "pactl set-sink-mute " + virtualSink() : "pactl set-source-mute " + mic(),
                  QString(" %1 && echo done").arg(mute ? 1 : 0))
                .isEmpty();
  }

 private:
  QString virtualSink() const { return "quillon_sonavex." + sink_; }
  QString mic() const { return sink_ + "_mic"; }
  // Runs a command line in the session; its output without the last line break.
  static QString shell(const QString& command, const QString& tail = {}) {
    QProcess sh;
    sh.start("sh", {"-c", command + tail});
    sh.waitForFinished();
    return QString::fromUtf8(sh.readAllStandardOutput()).trimmed();
  }
  static bool listed(const QString& kind, const QString& name) {
    return shell("pactl list short " + kind + " | awk '{print $2}' | grep -x '" + name + "'") ==
           name;
  }

  const QByteArray runtime_;
  QString sink_;
  QString sinkModule_, micModule_;
};
#endif

// "simulated", "linux" (the daemon's virtual headset) or "pipewire"; null (with the test
// skipped by the caller) when this build or machine cannot offer that headset.
inline std::unique_ptr<HeadsetRig> makeRig(const QString& platform) {
  if (platform == "simulated") return std::make_unique<SimulatedRig>();
#ifdef TONEDECK_SONAVEXD
  if (platform == "linux") return std::make_unique<DaemonRig>();
  if (platform == "pipewire" && PipeWireRig::available()) return std::make_unique<PipeWireRig>();
#endif
  return nullptr;
}
