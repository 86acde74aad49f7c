/*
 * Runs small bodies through RunProgram and checks the returned status together with the exact text
 * left on standard error.
 */
#include "platform/program_main.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "platform/runtime_error.h"

namespace kx {
namespace {

// Whatever a body throws ends the program with one line and status 1.
TEST(RunProgram, EveryFailureIsOneLineAndStatusOne) {
  struct Case {
    std::function<int()> body;
    int status;
    std::string message;
  };
  // A returned status passes through unchanged and prints nothing, even when it is 3. Only the
  // exceptions are turned into status 1.
  const Case cases[] = {
      {[] { return 0; }, 0, ""},
      {[] { return 3; }, 3, ""},
      {[]() -> int { throw RuntimeError("cannot open", "C:\\SBBS\\CONFIG.BBS"); }, 1,
       "door: run-time error: cannot open: C:\\SBBS\\CONFIG.BBS\n"},
      {[]() -> int { throw std::length_error("too long"); }, 1, "door: internal error: too long\n"},
  };
  for (const Case& c : cases) {
    // Capture has to begin before the call, and reading the text ends it, so each case opens its
    // own.
    testing::internal::CaptureStderr();
    const int status = RunProgram("door", c.body);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
    EXPECT_EQ(status, c.status);
  }
}

}  // namespace
}  // namespace kx
