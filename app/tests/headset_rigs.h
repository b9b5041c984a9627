// A headset for the main window to bind, on either platform: sonavexd serving its virtual
// headset on a real socket, or the simulated Windows machine with its driver, desktop and
// audio engine. Each rig also plays "another program": a second control client that reads the
// driver and changes it behind the panel's back.
#pragma once

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "app/device_platform.h"
#include "app/simulated_machine.h"
#include "devicelib/quillon_device.h"
#include "devicelib/win32/win32_platform.h"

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
  quillon::QuillonDevice* client() { return openClient() ? client_.get() : nullptr; }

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

  // The render or capture endpoint's volume in percent and mute state; -1 when unknown.
  int endpointVolume(bool render) {
    float scalar = -1;
    auto endpoint =
        machine_.engine().find(render ? machine_.renderEndpoint() : machine_.captureEndpoint());
    if (!endpoint || machine_.engine().getVolume(*endpoint, &scalar) < 0) return -1;
    return qRound(scalar * 100);
  }
  int endpointMute(bool render) {
    quillon::win32::BOOL mute = -1;
    auto endpoint =
        machine_.engine().find(render ? machine_.renderEndpoint() : machine_.captureEndpoint());
    if (!endpoint || machine_.engine().getMute(*endpoint, &mute) < 0) return -1;
    return mute;
  }

 protected:
  std::u16string controlPath() override { return machine_.controlInterface(); }

 private:
  SimulatedMachine machine_;
};

#ifdef TONEDECK_SONAVEXD
class DaemonRig final : public HeadsetRig {
 public:
  DaemonRig() {
    QDir().mkpath(runDir());
    QFile::setPermissions(runDir(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    platform_ = createSocketPlatform(socketDir().toStdString());
    quillon::win32::setCurrentWin32(&platform_->api());
  }
  ~DaemonRig() override {
    dropClient();
    unplug();
    quillon::win32::setCurrentWin32(nullptr);
  }
  quillon::win32::Win32Api& api() override { return platform_->api(); }
  bool plug() override {
    daemon_.setProcessEnvironment(environment());
    daemon_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    daemon_.start(TONEDECK_SONAVEXD, {"--virtual"});
    if (!daemon_.waitForStarted()) return false;
    return QTest::qWaitFor([&] { return QFileInfo::exists(socketPath()); }, 10000);
  }
  void unplug() override {
    dropClient();
    if (daemon_.state() == QProcess::NotRunning) return;
    daemon_.terminate();
    daemon_.waitForFinished();
  }
  bool hasEndpoints() const override { return false; }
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
  QString socketPath() const { return socketDir() + "/virtual-headset"; }

 protected:
  std::u16string controlPath() override { return socketPath().toStdU16String(); }

 private:
  QString runDir() const { return dir_.filePath("run"); }
  QString socketDir() const { return runDir() + "/quillon"; }
  QProcessEnvironment environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_RUNTIME_DIR", runDir());
    env.insert("XDG_STATE_HOME", dir_.filePath("state"));
    return env;
  }

  QTemporaryDir dir_;
  std::unique_ptr<DevicePlatform> platform_;
  QProcess daemon_;
};
#endif

// "simulated" or "linux"; null (with the test skipped by the caller) when this build has no
// daemon to start.
inline std::unique_ptr<HeadsetRig> makeRig(const QString& platform) {
  if (platform == "simulated") return std::make_unique<SimulatedRig>();
#ifdef TONEDECK_SONAVEXD
  if (platform == "linux") return std::make_unique<DaemonRig>();
#endif
  return nullptr;
}
