// Tests that need something from the machine (an audio server, a session bus, a display)
// skip without it on a developer's machine, but fail under CI (CI=true), where a skip would
// let a suite pass without running.
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>

namespace quillon::ci {

// True when the environment says we run under CI (CI=true or CI=1).
inline bool skipsAreFailures() {
  const char* ci = std::getenv("CI");
  return ci && (std::strcmp(ci, "true") == 0 || std::strcmp(ci, "1") == 0);
}

inline std::string missingUnderCi(const char* what) {
  return std::string("CI=true and this test cannot run: ") + what;
}

}  // namespace quillon::ci

// For Qt Test functions: skips, or fails under CI. what: a string literal naming what is missing.
#define QUILLON_QSKIP_MISSING(what)                                                       \
  do {                                                                                    \
    if (::quillon::ci::skipsAreFailures()) {                                              \
      QFAIL(::quillon::ci::missingUnderCi(what).c_str());                                 \
    }                                                                                     \
    QSKIP(what);                                                                          \
  } while (false)

// For GoogleTest bodies and fixtures: the same.
#define QUILLON_GTEST_SKIP_MISSING(what)                                                  \
  do {                                                                                    \
    if (::quillon::ci::skipsAreFailures()) {                                              \
      GTEST_FAIL() << ::quillon::ci::missingUnderCi(what);                                \
    }                                                                                     \
    GTEST_SKIP() << (what);                                                               \
  } while (false)
