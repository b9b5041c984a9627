/*
 * Checks how socketFileName rewrites instance names and how socketDirectory chooses between the
 * runtime directory and a fallback. The directory test changes the environment of the whole
 * process, so it saves the variable first and puts it back after the last row.
 */
#include "protocol/socket_paths.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace quillon {
namespace {

TEST(SocketFileName, KeepsSafeCharactersOnly) {
  EXPECT_EQ(socketFileName("alsa_output.usb-X_Y-00.analog-stereo"),
            "alsa_output.usb-X_Y-00.analog-stereo");
  EXPECT_EQ(socketFileName("a/b c\\d"), "a_b_c_d");
  // Replacing the first dot is enough to keep the name from meaning the parent directory.
  EXPECT_EQ(socketFileName(".."), "_.");
  EXPECT_EQ(socketFileName(".hidden"), "_hidden");
  EXPECT_EQ(socketFileName(""), "headset");
}

// The runtime directory counts only when it is an absolute path.
TEST(SocketDirectory, UnderTheRuntimeDirectoryOrAPerUserFallback) {
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  // Copied into a string because setenv and unsetenv may invalidate the pointer getenv gave.
  const std::optional<std::string> before = saved ? std::optional<std::string>(saved) : std::nullopt;
  const std::string fallback = "/tmp/quillon-" + std::to_string(::geteuid());
  struct Row {
    const char* runtime;  // null: unset
    std::string expected;
  };
  const Row rows[] = {{"/run/user/1000", "/run/user/1000/quillon"},
                      {"relative/dir", fallback},
                      {"", fallback},
                      {nullptr, fallback}};
  for (const Row& row : rows) {
    if (row.runtime) {
      ::setenv("XDG_RUNTIME_DIR", row.runtime, 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
    EXPECT_EQ(socketDirectory(), row.expected) << (row.runtime ? row.runtime : "unset");
  }
  // A variable that was unset is unset again, not left as an empty string.
  if (before) {
    ::setenv("XDG_RUNTIME_DIR", before->c_str(), 1);
  } else {
    ::unsetenv("XDG_RUNTIME_DIR");
  }
}

}  // namespace
}  // namespace quillon
