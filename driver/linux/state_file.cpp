/*
 * Keeps named byte values in a text file. Reads and writes both go through load, which parses the
 * whole file afresh, so values are not cached between calls; the lines that did not parse stay in
 * unread_. writeBinary relies on that: it loads, changes one value, formats the map, appends
 * unread_ and renames a temporary file over the old one. Two flags, one for reading and one for
 * writing, hold back repeated reports.
 */
#include "driver/linux/state_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <charconv>
#include <cstdlib>
#include <cstring>

namespace quillon {
namespace {

// Stripping '\r' as well lets files with CRLF line ends parse like the others.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// nullopt marks the line as malformed. A bare "hex:" is not malformed: it gives an empty vector, a
// value of no bytes.
std::optional<std::vector<uint8_t>> parseValue(std::string_view value) {
  if (value.starts_with("hex:")) {
    value.remove_prefix(4);
    // The loop below takes digits in pairs, so an odd count would make value[i + 1] read past the
    // end.
    if (value.size() % 2 != 0) return std::nullopt;
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < value.size(); i += 2) {
      const int hi = hexDigit(value[i]), lo = hexDigit(value[i + 1]);
      if (hi < 0 || lo < 0) return std::nullopt;
      bytes.push_back(static_cast<uint8_t>(hi * 16 + lo));
    }
    return bytes;
  }
  if (value.starts_with("dword:")) {
    value.remove_prefix(6);
    uint32_t number = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), number);
    // from_chars succeeds on a leading number and stops there, so "5x" is caught only by comparing
    // end. It takes no minus sign for an unsigned type, and 4294967296 fails as out of range.
    if (ec != std::errc() || end != value.data() + value.size() || value.empty()) return std::nullopt;
    std::vector<uint8_t> bytes(4);
    std::memcpy(bytes.data(), &number, 4);
    return bytes;
  }
  return std::nullopt;
}

bool writeAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    // A signal may interrupt the write before anything is written; that is retried. A short write
    // is no error either: done moves on and the loop sends the rest.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

StateValues parseStateText(std::string_view text, std::vector<UnreadLine>* badLines) {
  StateValues values;
  for (size_t number = 1; !text.empty(); ++number) {
    const size_t eol = text.find('\n');
    std::string_view line = trim(text.substr(0, eol));
    text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
    // These lines go into neither values nor badLines, so a rewrite does not carry them over.
    if (line.empty() || line.front() == '#') continue;
    const size_t eq = line.find('=');
    std::optional<std::vector<uint8_t>> bytes;
    // The first '=' splits the line. Since the line is already trimmed, eq != 0 is enough to
    // guarantee a name that is not empty.
    if (eq != std::string_view::npos && eq != 0) bytes = parseValue(trim(line.substr(eq + 1)));
    if (bytes) {
      values[std::string(trim(line.substr(0, eq)))] = std::move(*bytes);
    } else if (badLines) {
      badLines->push_back({number, std::string(line)});
    }
  }
  return values;
}

std::string formatStateText(const StateValues& values) {
  std::string text = "# sonavexd headset state\n";
  for (const auto& [name, bytes] : values) {
    text += name;
    constexpr std::string_view kNumbers[] = {kInitialVolumeLevelValue, kSpeakerConfigValue,
                                             kEqStateValue,           kDolbyStateValue,
                                             kPl2StateValue,          kPl2AutoValue};
    // A number's name holding other than four bytes falls through to hex, so its bytes are written
    // as they are.
    if (std::find(std::begin(kNumbers), std::end(kNumbers), name) != std::end(kNumbers) &&
        bytes.size() == 4) {
      uint32_t number;
      std::memcpy(&number, bytes.data(), 4);
      text += "=dword:" + std::to_string(number) + "\n";
      continue;
    }
    text += "=hex:";
    static constexpr char kHex[] = "0123456789abcdef";
    for (uint8_t b : bytes) {
      text += kHex[b >> 4];
      text += kHex[b & 0xF];
    }
    text += '\n';
  }
  return text;
}

// The caller passes the flag of its own kind of failure, so a read that was already reported does
// not silence a write.
void StateFile::reportOnce(bool& reported, const std::string& text) {
  if (reported) return;
  reported = true;
  if (report_) report_(text);
}

std::optional<StateValues> StateFile::load(bool& missing) {
  missing = false;
  unread_.clear();
  const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    missing = error == ENOENT;
    if (!missing) reportOnce(readReported_, "cannot read " + path_ + ": " + std::strerror(error));
    return std::nullopt;
  }
  std::string text;
  char chunk[4096];
  ssize_t n;
  while ((n = ::read(fd, chunk, sizeof chunk)) != 0) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // close may change errno, so the reason is saved first.
      const int error = errno;
      ::close(fd);
      reportOnce(readReported_, "cannot read " + path_ + ": " + std::strerror(error));
      return std::nullopt;
    }
    text.append(chunk, static_cast<size_t>(n));
  }
  ::close(fd);
  StateValues values = parseStateText(text, &unread_);
  // Only a load without bad lines arms the read report again. With bad lines the load still
  // succeeds and returns the values that did parse.
  if (unread_.empty()) {
    readReported_ = false;
  } else {
    std::string lines;
    for (const UnreadLine& line : unread_) {
      lines += (lines.empty() ? "" : ", ") + std::to_string(line.number);
    }
    reportOnce(readReported_, path_ + ": line" + (unread_.size() > 1 ? "s " : " ") + lines +
                                  " not understood (want Name=hex:BYTES or Name=dword:NUMBER);"
                                  " ignored, kept in the file");
  }
  return values;
}

bool StateFile::readValue(std::string_view name, std::vector<uint8_t>& data) {
  bool missing;
  const auto values = load(missing);
  if (!values) return false;
  const auto it = values->find(name);
  if (it == values->end()) return false;
  data = it->second;
  return true;
}

bool StateFile::writeBinary(std::string_view name, std::span<const uint8_t> data) {
  bool missing;
  std::optional<StateValues> loaded = load(missing);
  // A missing file is the one failed load that may go on, starting from an empty map.
  if (!loaded && !missing) {
    // Rewriting a file we could not read would lose what it holds.
    reportOnce(writeReported_, "not saving to " + path_ + ": it cannot be read");
    return false;
  }
  StateValues values = loaded.value_or(StateValues{});
  values[std::string(name)].assign(data.begin(), data.end());
  std::string text = formatStateText(values);
  // unread_ was filled by the load above. These lines now follow the values, whatever their place
  // was before.
  for (const UnreadLine& line : unread_) text += line.text + "\n";
  // The temporary file sits beside the target because rename cannot move a file across file
  // systems.
  const std::string temp = path_ + ".tmp";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    reportOnce(writeReported_, "cannot write " + path_ + ": " + std::strerror(errno));
    return false;
  }
  // The data must reach the disk before the rename; otherwise a crash could leave the real name on
  // a file with incomplete contents.
  const bool written = writeAll(fd, text) && ::fsync(fd) == 0;
  const int writeError = errno;
  ::close(fd);
  if (!written || ::rename(temp.c_str(), path_.c_str()) != 0) {
    const int error = written ? errno : writeError;
    ::unlink(temp.c_str());
    reportOnce(writeReported_, "cannot write " + path_ + ": " + std::strerror(error));
    return false;
  }
  writeReported_ = false;
  return true;
}

std::string stateDirectory() {
  std::string base;
  // A relative or empty XDG_STATE_HOME is passed over and HOME is tried next.
  if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state == '/') {
    base = state;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = std::string(home) + "/.local/state";
  } else {
    base = "/tmp";
  }
  // Create each missing level; only our own directory is made private.
  for (size_t pos = 1; (pos = base.find('/', pos)) != std::string::npos; ++pos) {
    ::mkdir(base.substr(0, pos).c_str(), 0755);
  }
  ::mkdir(base.c_str(), 0755);
  const std::string dir = base + "/quillon";
  ::mkdir(dir.c_str(), 0700);
  return dir;
}

}  // namespace quillon
