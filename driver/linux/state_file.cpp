#include "driver/linux/state_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace quillon {
namespace {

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

std::optional<std::vector<uint8_t>> parseValue(std::string_view value) {
  if (value.starts_with("hex:")) {
    value.remove_prefix(4);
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
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

StateValues parseStateText(std::string_view text) {
  StateValues values;
  while (!text.empty()) {
    const size_t eol = text.find('\n');
    std::string_view line = trim(text.substr(0, eol));
    text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
    if (line.empty() || line.front() == '#') continue;
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    if (auto bytes = parseValue(trim(line.substr(eq + 1)))) {
      values[std::string(trim(line.substr(0, eq)))] = std::move(*bytes);
    }
  }
  return values;
}

std::string formatStateText(const StateValues& values) {
  std::string text = "# sonavexd headset state\n";
  for (const auto& [name, bytes] : values) {
    text += name;
    if (name == kInitialVolumeLevelValue && bytes.size() == 4) {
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

std::optional<StateValues> StateFile::load() const {
  std::ifstream in(path_, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  return parseStateText(text.str());
}

bool StateFile::readValue(std::string_view name, std::vector<uint8_t>& data) {
  const auto values = load();
  if (!values) return false;
  const auto it = values->find(name);
  if (it == values->end()) return false;
  data = it->second;
  return true;
}

bool StateFile::writeBinary(std::string_view name, std::span<const uint8_t> data) {
  StateValues values = load().value_or(StateValues{});
  values[std::string(name)].assign(data.begin(), data.end());
  const std::string text = formatStateText(values);
  const std::string temp = path_ + ".tmp";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool written = writeAll(fd, text) && ::fsync(fd) == 0;
  ::close(fd);
  if (!written || ::rename(temp.c_str(), path_.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

std::string stateDirectory() {
  std::string base;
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
