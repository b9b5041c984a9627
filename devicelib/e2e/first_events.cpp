// Whether a client that opens a headset with a listener hears every change made after its
// Open returns, over QuillonDevice and sonavexd's socket.
//   first_events PATH ROUNDS
// Each round opens a watcher with a listener and at once has a second, long-open client flip
// the Dolby state; the watcher must hear that change. Prints how many rounds missed it and
// exits 1 when any did.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "devicelib/quillon_device.h"
#include "devicelib/win32/socket_transport.h"
#include "platform/win32/win32_platform.h"
#include "protocol/nt_status.h"

namespace quillon {
namespace {

using win32::DWORD;

// Remembers the last Dolby state it heard.
class DolbyListener final : public IQuillonDeviceEventsListener {
 public:
  void OnQuillonDeviceEvent(win32::SYSTEMTIME, QuillonDriverEvents event, void* payload) override {
    if (event != DolbyStateChanged) return;
    int32_t state;
    std::memcpy(&state, payload, sizeof state);
    std::lock_guard lock(mutex_);
    heard_ = state;
    changed_.notify_all();
  }
  // Waits up to timeout for state; false when it did not come.
  bool waitFor(int32_t state, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return heard_ == state; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int32_t heard_ = -1;
};

int run(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: first_events PATH ROUNDS\n");
    return 2;
  }
  const std::u16string path = win32::pathToUtf16(argv[1]);
  const int rounds = std::atoi(argv[2]);
  win32::SocketTransport transport;
  win32::Win32Platform api(transport);
  QuillonDevice changer(api);
  if (DWORD e = changer.Open(path.c_str(), nullptr)) {
    std::fprintf(stderr, "first_events: cannot open %s: error %u\n", argv[1], e);
    return 3;
  }
  win32::BOOL state = 0;
  if (DWORD e = changer.GetDolbyState(state)) {
    std::fprintf(stderr, "first_events: GetDolbyState failed: error %u\n", e);
    return 3;
  }
  int missed = 0;
  for (int round = 0; round < rounds; ++round) {
    DolbyListener listener;
    QuillonDevice watcher(api);
    if (DWORD e = watcher.Open(path.c_str(), &listener)) {
      std::fprintf(stderr, "first_events: round %d: Open failed: error %u\n", round, e);
      return 3;
    }
    state = state ? 0 : 1;
    if (DWORD e = changer.SetDolbyState(state)) {
      std::fprintf(stderr, "first_events: round %d: SetDolbyState failed: error %u\n", round, e);
      return 3;
    }
    // A lost event never comes; one that comes does so within milliseconds.
    if (!listener.waitFor(state, std::chrono::seconds(2))) ++missed;
    watcher.Close();
  }
  std::printf("missed %d of %d\n", missed, rounds);
  return missed == 0 ? 0 : 1;
}

}  // namespace
}  // namespace quillon

int main(int argc, char** argv) { return quillon::run(argc, argv); }
