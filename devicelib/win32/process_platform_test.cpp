/*
 * Checks that the process platform starts as the default, follows a choice and falls back on null.
 */
#include "devicelib/win32/process_platform.h"

#include <gtest/gtest.h>

#include "platform/win32/scripted_transport.h"
#include "platform/win32/win32_platform.h"

namespace quillon::win32 {
namespace {

TEST(CurrentWin32, DefaultsToTheBuildsOwnTransportAndCanBeChosen) {
  EXPECT_EQ(currentWin32().CreateFileW(u"\\\\?\\x", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0,
                                       nullptr),
            INVALID_HANDLE_VALUE);
  ScriptedTransport transport;
  Win32Platform chosen(transport);
  setCurrentWin32(&chosen);
  EXPECT_EQ(&currentWin32(), &chosen);
  // Reset before chosen leaves scope, since the process keeps only its address.
  setCurrentWin32(nullptr);
  EXPECT_NE(&currentWin32(), &chosen);
}

}  // namespace
}  // namespace quillon::win32
