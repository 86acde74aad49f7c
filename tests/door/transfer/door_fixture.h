// A door session on fakes, for the tests of the menu and the transfer
// session: a caller (ANSI or plain) on a remote line at 2400 bits per second,
// the SuperBBS folder and the text folder in a fresh temporary folder.
#pragma once

#include <functional>
#include <string>
#include <utility>

#include "door/session_context.h"
#include "door/session/startup.h"
#include "door/terminal/output.h"
#include "hostdata/records.h"
#include "platform/environment.h"
#include "platform/fake_fossil.h"
#include "platform/fakes.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "tests/support/temp_dir.h"

namespace kx::test {

// Local keys as FakeKeyboard gives them, and a hook for the moment the
// scripted keys run out (a test drops the carrier there, for instance).
class ScriptedKeyboard : public FakeKeyboard {
 public:
  std::function<void()> when_empty;
  std::string ReadKey() override {
    if (keys.empty() && when_empty) when_empty();
    return FakeKeyboard::ReadKey();
  }
  // Queues each byte of `typed` as one key.
  void Type(const std::string& typed) {
    for (char ch : typed) keys.push_back(std::string(1, ch));
  }
};

struct DoorFixture {
  explicit DoorFixture(bool ansi = true, Environment env = {}) : paths(std::move(env)) {
    SetConstantTexts(ctx);
    ctx.SbbsDir = dir.Str() + "\\";
    ctx.TextDir = dir.Str() + "\\";
    ctx.TransferLogPath = ctx.SbbsDir + "KESTRIX.ICL";
    ctx.PortNumber = 0;
    ctx.ExitInfo = MakeExitInfo(2400, "JOHN DOE", "SPRINGFIELD", ansi, {0, 0, 0, 0}, 100, 0, 500);
    ctx.ConnectSpeed = 2400;
    ctx.CallerSecurity = 100;
    ctx.AnsiEnabled = ansi ? 8 : 0;
    ctx.TimeLeftText = "37";
    ctx.DownloadAllowanceKb = 500;
    ctx.DownloadAllowanceText = " 500000";
    FillColourTable(ctx);
  }

  // EXITINFO.BBS and SYSTEM.LOG written and held open, as start-up leaves them.
  void OpenSessionFiles() {
    dir.Write("EXITINFO.BBS", ctx.ExitInfo.raw);
    ctx.ExitInfoFile = DosFile(paths, ctx.SbbsDir + "EXITINFO.BBS", OpenMode::Random);
    ctx.SystemLogFile = DosFile(paths, ctx.SbbsDir + "SYSTEM.LOG", OpenMode::Append);
  }

  TempDir dir;
  FakeFossil fossil;
  FakeScreen screen;
  ScriptedKeyboard keyboard;
  FakeClock clock;
  FakeChildRunner child;
  DosPaths paths;
  Platform platform{paths, screen, keyboard, fossil, clock, child, ""};
  SessionContext ctx{platform};
};

}  // namespace kx::test
