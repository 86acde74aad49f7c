// The door's state over a FakePlatform, and a call started on an encoded
// BBS tree, for the tests of everything that follows start-up.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "door/call.h"
#include "door/session_context.h"
#include "hostdata/records.h"
#include "tests/support/bbs_tree.h"
#include "tests/support/fake_platform.h"
#include "tests/support/temp_dir.h"

namespace kx::test {

// The call's state before start-up.
template <class Fossil = FakeFossil>
struct BasicFakeCall : BasicFakePlatform<Fossil> {
  using BasicFakePlatform<Fossil>::BasicFakePlatform;
  SessionContext ctx{this->platform};
};
using FakeCall = BasicFakeCall<>;

// The host files start-up reads, in C:\SBBS\: a caller at 2400 bits per
// second with 37 minutes left and a limit of 500 kilobytes, port 1, the
// text folder C:\SBBS\TXT\ and two areas, C:\FILES\ and C:\UP\ (the folders
// are made as well).
struct BbsTree {
  explicit BbsTree(bool ansi = true)
      : caller(MakeExitInfo(2400, "JOHN DOE", "SPRINGFIELD", ansi, {0, 0, 0, 0}, 100, 0, 500)) {}

  ExitInfoRecord caller;
  std::string after_caller;  // bytes of EXITINFO.BBS behind the record
  std::vector<FileAreaRecord> areas = {MakeFileArea("Files", "C:\\FILES\\", 10),
                                       MakeFileArea("Uploads", "C:\\UP\\", 10)};
  std::int16_t port = 1;
  std::string text_dir = "C:\\SBBS\\TXT";
  std::string minutes = "37";

  void WriteTo(const std::filesystem::path& drive) const {
    for (const char* dir : {"SBBS/TXT", "FILES", "UP"}) std::filesystem::create_directories(drive / dir);
    WriteFile((drive / "SBBS/CONFIG.BBS").string(), ConfigBytes(port, text_dir));
    WriteFile((drive / "SBBS/EXITINFO.BBS").string(), caller.raw + after_caller);
    WriteFile((drive / "SBBS/FLSEARCH.BBS").string(), AreaFileBytes(areas));
    WriteFile((drive / "SBBS/DORINFO1.DEF").string(), DropFileBytes(minutes));
  }
};

// The tree written on drive C: (wherever `env` maps it) and start-up run on
// it; what start-up sent, showed and asked of the driver is then cleared,
// so a test sees only what follows.
template <class Fossil = FakeFossil>
struct BasicStartedCall : BasicFakeCall<Fossil> {
  explicit BasicStartedCall(const BbsTree& tree = BbsTree(), std::map<std::string, std::string> env = {},
                            std::string tail = {})
      : BasicFakeCall<Fossil>(std::move(env), std::move(tail)) {
    tree.WriteTo(this->paths.ToHost("C:\\"));
    if (!StartUp(this->ctx)) throw std::runtime_error("start-up found no driver");
    this->fossil.requests.clear();
    this->fossil.sent.clear();
    this->fossil.local_echo.clear();
    this->fossil.waits = 0;
    this->screen.out.clear();
  }

  // SYSTEM.LOG as it stands, empty when missing.
  std::string SystemLog() const {
    return this->drive.Exists("SBBS/SYSTEM.LOG") ? this->drive.Read("SBBS/SYSTEM.LOG") : "";
  }
};
using StartedCall = BasicStartedCall<>;

}  // namespace kx::test
