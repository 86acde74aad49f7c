// The door's launch with the host's own child runner: a real program gets
// what the door built.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "door/transfer/launch.h"
#include "platform/host/child.h"
#include "tests/support/host_drive.h"
#include "tests/support/started_call.h"

namespace kx {
namespace {

// The tree in a folder of the host, where the real program writes.
using StartedCall = test::BasicStartedCall<FakeFossil, test::HostDrive>;

void MakeProgram(const StartedCall& f, const std::string& name, const std::string& text) {
  f.drive.Write("SBBS/" + name, text);
  f.drive.SetMode("SBBS/" + name, 0755);
}

// What the script receives is what the door built, and shell syntax in a
// text stays text.
TEST(LaunchOnTheHost, RealProgramGetsTheLineAndNoShellRunsIt) {
  StartedCall f;
  const Environment env = Environment::FromProcess();
  f.ctx.TimeLeftText = "; touch HACKED";
  const std::string out = f.drive / "SBBS";
  MakeProgram(f, "BIMODEM",
              "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + out + "/ARGS.TXT'\n" +
                  "printf '%s' \"$CMDLINE\" > '" + out + "/CMDLINE.TXT'\nprintf '%s' \"$FOSSIL_PORT0\" > '" + out +
                  "/PORT.TXT'\n");
  std::unique_ptr<ChildRunner> host = MakeHostChildRunner(f.keyboard, env);
  f.child.on_run = [&](const ChildCommand& command) { return host->Run(command); };
  f.keyboard.Type("x");

  EXPECT_TRUE(LaunchTransfer(f.ctx));

  EXPECT_EQ(f.drive.Read("SBBS/ARGS.TXT"), "/B\n2400\n/L\n1\n/S\n500000\n/T\n;\ntouch\nHACKED\n/E0\n/F\n/I\n"
                                           "C:\\SBBS\\KESTRIX.ICL\n");
  EXPECT_EQ(f.drive.Read("SBBS/CMDLINE.TXT"),
            "C:\\SBBS\\BIMODEM /B 2400 /L 1 /S 500000 /T ; touch HACKED /E0 /F /I C:\\SBBS\\KESTRIX.ICL");
  EXPECT_EQ(f.drive.Read("SBBS/PORT.TXT"), "fake");
  EXPECT_FALSE(std::filesystem::exists("HACKED"));
  EXPECT_FALSE(f.drive.Exists("HACKED"));
  EXPECT_FALSE(f.drive.Exists("SBBS/HACKED"));
}

}  // namespace
}  // namespace kx
