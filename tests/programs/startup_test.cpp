// Kestrix as a process: start-up against a prepared tree, the caller on a
// socket pair.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>

#include "platform/bytes.h"
#include "tests/programs/program_run.h"
#include "tests/support/bbs_tree.h"
#include "tests/support/temp_dir.h"

namespace kx {
namespace {

using test::TempDir;

constexpr char kPrompt[] = "Please enter your selection (1-4): ";

using test::Outcome;

// Kestrix with exactly the given environment; with `caller` set, the caller
// answers the menu prompt with its text.
Outcome RunKestrix(const std::vector<std::string>& args, std::map<std::string, std::string> env,
                   std::optional<std::string> caller = std::nullopt) {
  std::optional<test::CallerScript> script;
  // Without a caller the script stays empty, and RunWith then adds no FOSSIL_PORT0 to the
  // environment.
  if (caller) script = test::CallerScript{{kPrompt, *caller}};
  return test::RunWith(KESTRIX_BIN_DIR "/kestrix", args, std::move(env), script);
}

std::map<std::string, std::string> Snapshot(const TempDir& dir) { return test::Snapshot(dir.Path()); }

// The SuperBBS folder is the temporary folder itself.
struct Tree : test::BbsTree {
  // The areas differ in path form and number so that KESTRIX.DIR shows what is kept: 10 and 100
  // are listed for this caller, 65535 is left out, and each path keeps its own case and closing
  // backslash, or the lack of one.
  Tree() {
    caller = MakeExitInfo(2400, "JOHN DOE", "HOME", false, {0, 0, 0, 0}, 100, 0, 500);
    areas = {
        MakeFileArea("Uploads", "C:\\FILES\\UP\\", 10),
        MakeFileArea("Sysop", "C:\\FILES\\SYSOP", 65535),
        MakeFileArea("Games", "c:\\files\\games", 100),
    };
  }
  void Write() const { WriteSbbs(dir, ""); }
  std::map<std::string, std::string> Env() const { return {{"SBBS", dir.Str()}}; }

  TempDir dir;
};

TEST(KestrixProcess, WithoutADriverItSaysSoAndTouchesNothing) {
  Tree tree;
  tree.Write();
  // Taken after the tree is written and before the run, so a log, a list or a changed byte left by
  // the door shows up as a difference.
  const auto before = Snapshot(tree.dir);

  Outcome run = RunKestrix({}, tree.Env());
  EXPECT_EQ(run.status, 0);
  const std::size_t beep = run.out.find('\a');
  const std::size_t message = run.out.find("\xFE FOSSIL driver not found!");
  ASSERT_NE(beep, std::string::npos) << run.out;
  ASSERT_NE(message, std::string::npos) << run.out;
  EXPECT_LT(beep, message);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(Snapshot(tree.dir), before);
}

TEST(KestrixProcess, CallerOnASocketGetsTheFirstBlankLineAndAQuietEnd) {
  Tree tree;
  tree.Write();
  // Old content that the run must clear: the file has to be there and empty afterwards, not merely
  // overwritten at its start.
  tree.dir.Write("KESTRIX.PTH", std::string(248, 'X'));

  Outcome run = RunKestrix({}, tree.Env(), "4");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(run.line.starts_with(" \n\r")) << run.line;
  // The chosen "4" is echoed, then the colour reset of a plain caller: an empty line.
  EXPECT_TRUE(run.line.ends_with("4\n\r")) << run.line;

  EXPECT_EQ(tree.dir.Read("KESTRIX.DIR"), "C:\\FILES\\UP\\\r\nc:\\files\\games\r\n");
  EXPECT_EQ(tree.dir.Read("KESTRIX.PTH"), "");
  EXPECT_TRUE(tree.dir.Exists("SYSTEM.LOG"));
  // The caller's record must come back byte for byte, even though the door ran a whole session on
  // it.
  EXPECT_EQ(tree.dir.Read("EXITINFO.BBS"), tree.caller.raw);
}

TEST(KestrixProcess, SbbsOnAMappedDriveAndAnAnsiCaller) {
  Tree tree;
  tree.caller = MakeExitInfo(38400, "JOHN DOE", "HOME", true, {0, 0, 0, 0}, 100, 0, 500);
  // The folder is made in lower case while SBBS says C:\SBBS, so the door has to find it whatever
  // the case. It must exist before the renames below, which create no folders.
  tree.dir.MakeDir("sbbs");
  tree.Write();
  for (const char* name : {"CONFIG.BBS", "EXITINFO.BBS", "FLSEARCH.BBS", "DORINFO1.DEF"})
    std::filesystem::rename(tree.dir / name, tree.dir / (std::string("sbbs/") + name));

  Outcome run = RunKestrix({}, {{"SBBS", "C:\\SBBS"}, {"DOS_DRIVE_C", tree.dir.Str()}}, "4");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(run.line.starts_with(" \n\r")) << run.line;
  // An ANSI caller gets the colour reset as an escape sequence between the echoed "4" and the line
  // end, where the plain caller above gets the line end alone.
  EXPECT_TRUE(run.line.ends_with("4\x1b[0;37;40m\n\r")) << run.line;
  EXPECT_EQ(tree.dir.Read("sbbs/KESTRIX.DIR"), "C:\\FILES\\UP\\\r\nc:\\files\\games\r\n");
  EXPECT_TRUE(tree.dir.Exists("sbbs/SYSTEM.LOG"));
}

TEST(KestrixProcess, TestModeSendsALocalCallersLinesToTheLine) {
  Tree tree;
  // The speed is patched in the raw record before Write puts it on disk; set later, the door would
  // still read 2400.
  PutU16(tree.caller.raw, ExitInfoRecord::kSpeed, 0);
  tree.Write();

  Outcome run = RunKestrix({"/t"}, tree.Env(), "4");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(run.line.starts_with(" \n\r")) << run.line;
  // The reply "4" is sent only once this prompt has come over the socket, so the session's end
  // also depends on the line being served.
  EXPECT_NE(run.line.find(kPrompt), std::string::npos);
  EXPECT_NE(run.out.find("\xFE TestMode\r\n"), std::string::npos) << run.out;
}

TEST(KestrixProcess, HostFileFaultsAreRuntimeErrors) {
  struct Row {
    const char* what;
    std::function<void(const Tree&)> spoil;
    std::map<std::string, std::string> env;  // on top of the tree's
    const char* named;                       // what the message names
  };
  const Row rows[] = {
      {"one-byte CONFIG.BBS", [](const Tree& t) { t.dir.Write("CONFIG.BBS", "\x01"); }, {}, "CONFIG.BBS"},
      {"unmapped drive", [](const Tree&) {}, {{"SBBS", "Q:\\SBBS"}}, "DOS_DRIVE_Q"},
  };
  for (const auto& r : rows) {
    Tree tree;
    tree.Write();
    r.spoil(tree);
    auto env = tree.Env();
    // No caller is passed, so RunWith sets no port. Left unset, the run would lack a driver, a
    // case that ends with status 0 on a sound tree and not with the error wanted here.
    env["FOSSIL_PORT0"] = "local";
    // Applied last so that a row's value replaces the tree's: the second row turns SBBS into
    // Q:\SBBS, and with no DOS_DRIVE_Q set the message must name that variable.
    for (const auto& [name, value] : r.env) env[name] = value;

    Outcome run = RunKestrix({}, env);
    EXPECT_EQ(run.status, 1) << r.what;
    EXPECT_NE(run.err.find(r.named), std::string::npos) << r.what << ": " << run.err;
  }
}

}  // namespace
}  // namespace kx
