// What the fuzz targets share: the check of a promise, and files for parsers that take paths.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

// When a promise breaks: says which and where, then aborts so that libFuzzer keeps the input.
#define FUZZ_CHECK(ok)                                                                    \
  ((ok) ? void(0)                                                                         \
        : (std::fprintf(stderr, "broken promise: %s (%s:%d)\n", #ok, __FILE__, __LINE__), \
           std::abort()))

namespace quillon::fuzzing {

// The input as a file in memory, under a path any open takes.
class MemoryFile {
 public:
  MemoryFile(const uint8_t* data, size_t size) {
    fd_ = ::memfd_create("fuzz-input", MFD_CLOEXEC);
    FUZZ_CHECK(fd_ >= 0 && ::write(fd_, data, size) == ssize_t(size));
    path_ = "/proc/self/fd/" + std::to_string(fd_);
  }
  ~MemoryFile() { ::close(fd_); }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  int fd_;
  std::string path_;
};

// A private folder on a memory file system where there is one, with one file name in it;
// both go when it does.
class ScratchFile {
 public:
  ScratchFile() {
    dir_ = (::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") +
           std::string("/quillon-fuzz-XXXXXX");
    FUZZ_CHECK(::mkdtemp(dir_.data()) != nullptr);
    path_ = dir_ + "/file";
  }
  ~ScratchFile() {
    ::unlink(path_.c_str());
    ::rmdir(dir_.c_str());
  }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string dir_, path_;
};

}  // namespace quillon::fuzzing
