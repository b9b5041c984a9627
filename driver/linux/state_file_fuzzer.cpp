// libFuzzer entry for the daemon's state file: the input is the file's text. It is read as the
// daemon reads it, and rewritten by a store of one value, as the daemon does on a change.
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "driver/linux/state_file.h"
#include "testing/fuzz_support.h"

namespace {

using namespace quillon;

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeAll(const std::string& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), std::streamsize(text.size()));
  FUZZ_CHECK(bool(out));
}

std::vector<std::string> texts(const std::vector<UnreadLine>& lines) {
  std::vector<std::string> out;
  for (const UnreadLine& line : lines) out.push_back(line.text);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<UnreadLine> unread;
  const StateValues values = parseStateText(text, &unread);

  // What a rewrite holds (the values, then the lines not understood) reads back the same.
  std::string rewritten = formatStateText(values);
  for (const UnreadLine& line : unread) rewritten += line.text + "\n";
  std::vector<UnreadLine> unreadAgain;
  FUZZ_CHECK(parseStateText(rewritten, &unreadAgain) == values);
  FUZZ_CHECK(texts(unreadAgain) == texts(unread));

  // Through the store: each value reads as parsed; storing one value changes only that one,
  // keeps every line it could not read, and storing it again leaves the same file.
  static const fuzzing::ScratchFile scratch;
  const std::string& path = scratch.path();
  writeAll(path, text);
  StateFile file(path);
  for (const auto& [name, bytes] : values) {
    std::vector<uint8_t> read;
    FUZZ_CHECK(file.readValue(name, read) && read == bytes);
  }
  const std::vector<uint8_t> stored{0x00, 0x00, 0xEC, 0xFF, 0x00, 0x00, 0xEC, 0xFF};
  FUZZ_CHECK(file.writeBinary(kVolumeLevelsValue, stored));
  const std::string once = readAll(path);
  std::vector<UnreadLine> unreadAfter;
  StateValues expected = values;
  expected[std::string(kVolumeLevelsValue)] = stored;
  FUZZ_CHECK(parseStateText(once, &unreadAfter) == expected);
  FUZZ_CHECK(texts(unreadAfter) == texts(unread));
  FUZZ_CHECK(file.writeBinary(kVolumeLevelsValue, stored));
  FUZZ_CHECK(readAll(path) == once);
  return 0;
}
