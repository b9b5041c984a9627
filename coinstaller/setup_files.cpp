/*
 * Reads, replaces and removes whole files, and works out base folders from the environment. The
 * file functions return false on failure and leave the reason in error, which they do not clear on
 * success.
 */
#include "coinstaller/setup_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace quillon::setup {

bool readFile(const std::string& path, std::string& text, std::string& error) {
  text.clear();
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) {
    // A missing file leaves error untouched, so a caller that tells the two cases apart must pass
    // in an empty string.
    if (errno != ENOENT) error = path + ": " + std::strerror(errno);
    return false;
  }
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
  const bool failed = std::ferror(file);
  std::fclose(file);
  if (failed) {
    error = path + ": cannot be read";
    return false;
  }
  return true;
}

namespace {

bool makeParents(const std::string& path, std::string& error) {
  // For /a/b/c this makes /a and then /a/b; the last part is the file itself. Starting at 1 skips
  // the root slash.
  for (size_t pos = 1; (pos = path.find('/', pos)) != std::string::npos; ++pos) {
    const std::string dir = path.substr(0, pos);
    if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
      error = dir + ": " + std::strerror(errno);
      return false;
    }
  }
  return true;
}

}  // namespace

bool writeFile(const std::string& path, const std::string& text, std::string& error) {
  if (!makeParents(path, error)) return false;
  // Kept in the same folder because rename() cannot move a file across file systems.
  const std::string temporary = path + ".new";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = temporary + ": " + std::strerror(errno);
    return false;
  }
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  // Data goes to disk before the rename, so a crash does not leave the final name on unwritten
  // content.
  const bool written = done == text.size() && ::fsync(fd) == 0;
  // close() may overwrite errno, so the reason for a failed write is kept first.
  const int saved = errno;
  ::close(fd);
  if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
    error = path + ": " + std::strerror(written ? errno : saved);
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

bool removeFile(const std::string& path, std::string& error) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

std::string homeBased(const char* variable, const char* fallback) {
  // The variable's value is returned without the fallback appended; an empty or relative one
  // counts as unset.
  if (const char* value = std::getenv(variable); value && *value == '/') return value;
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : "/tmp") + "/" + fallback;
}

}  // namespace quillon::setup
