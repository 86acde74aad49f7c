// Callers and texts that try to do more than they may: names that leave the
// areas, descriptions that would drive other callers' screens, shell syntax
// in the BBS files and folders.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>

#include "door/transfer/launch.h"
#include "door/transfer/menu.h"
#include "door/transfer/requests.h"
#include "hostdata/request_name.h"
#include "hostdata/transfer_records.h"
#include "platform/text.h"
#include "tests/faults/fault_support.h"
#include "tests/support/bbs_tree.h"

namespace kx {
namespace {

namespace fs = std::filesystem;
using test::LogRecord;
using test::StartedCall;
using test::TypeAfter;

// A name the areas can serve: no drive, no folder part, no "..", no
// control byte.
bool PlainName(const std::string& name) {
  if (name.empty() || name.find("..") != std::string::npos || name.find_first_of(":\\/") != std::string::npos)
    return false;
  for (unsigned char c : name)
    if (c < 32 || c == 127) return false;
  return true;
}

// Names that try to reach files outside the caller's areas.
const std::vector<std::string> kLeavingNames = {
    "..",
    "...",
    "..\\SECRET.TXT",
    "../SECRET.TXT",
    "..\\..\\..\\X",
    "X\\..\\..\\SEC",
    "C:SECRET.TXT",
    "C:\\SECRET.TXT",
    "c:/secret.txt",
    "\\SECRET.TXT",
    "/SECRET.TXT",
    "/etc/passwd",
    "SBBS\\CONFIG",
    "SBBS/CONFIG",
    "..\\*.*",
    "*\\*.*",
    "SECRET.TXT\\",
};

TEST(Attack, TheDoorStoresNoRequestThatLeavesTheAreas) {
  for (const std::string& name : kLeavingNames) {
    test::StartedCall f;
    f.ctx.AreaNames = {"Files"};
    const std::string prompt = test::kRequestPrompt + f.ctx.ColourTable[10];
    // The entry takes 13 characters at most and waits for Enter.
    TypeAfter(f.fossil, prompt, name + "\r");
    TypeAfter(f.fossil, prompt, "\r");
    EnterRequests(f.ctx);
    EXPECT_EQ(f.drive.Read("SBBS/KESTRIX.PTH"), "") << name;
    EXPECT_TRUE(RequestNameAcceptable(name) == false) << name;
  }
  // Control bytes never reach the list: what is stored is the name without
  // them, and the name with them is one the transfer program refuses.
  for (const auto& [typed, stored] : std::vector<std::pair<std::string, std::string>>{
           {"SECRET\x1b.TXT", "SECRET.TXT"}, {"SEC\x1fRET.TXT", "SECRET.TXT"}, {"A\x01\x02", "A"}}) {
    test::StartedCall f;
    const std::string prompt = test::kRequestPrompt + f.ctx.ColourTable[10];
    TypeAfter(f.fossil, prompt, typed + "\r");
    TypeAfter(f.fossil, prompt, "\r");
    EnterRequests(f.ctx);
    EXPECT_EQ(Trim(f.drive.Read("SBBS/KESTRIX.PTH").substr(PathFileRecord::kName, PathFileRecord::kNameSize)), stored)
        << typed;
    EXPECT_FALSE(RequestNameAcceptable(typed)) << typed;
  }
  // Long names are cut to a plain name or refused, never stored as typed.
  for (const std::string& name :
       {std::string("AVERYLONGNAME\\..\\..\\X"), std::string("ABCDEFGH.\\..\\X"), std::string("ABCDEFGHIJ.\\..")}) {
    test::StartedCall f;
    const std::string prompt = test::kRequestPrompt + f.ctx.ColourTable[10];
    // Keys after the 13th are not echoed, so the caller here types each
    // after the echo of the one before it and then Enter.
    TypeAfter(f.fossil, prompt, name.substr(0, 13) + "\r");
    TypeAfter(f.fossil, prompt, "\r");
    EnterRequests(f.ctx);
    const std::string list = f.drive.Read("SBBS/KESTRIX.PTH");
    ASSERT_TRUE(list.size() == 0 || list.size() == PathFileRecord::kSize) << name;
    if (!list.empty()) {
      EXPECT_TRUE(PlainName(Trim(list.substr(PathFileRecord::kName, PathFileRecord::kNameSize)))) << name;
    }
  }
}

// The stand-in on a tree where the caller may use one area, C:\FILES\PUB\,
// run as a sysop's local session.
struct StandInTree {
  StandInTree() {
    for (const char* d : {"SBBS", "FILES/PUB", "FILES/UP", "LOCALUP", "SECRETS"}) drive.MakeDir(d);
    drive.Write("SBBS/KESTRIX.DIR", "C:\\FILES\\PUB\\\r\n");
    drive.Write("SBBS/CONFIG.BBS", "sysop's configuration");
    drive.Write("FILES/PUB/PUBLIC.TXT", "a file the caller may have");
    drive.Write("FILES/SECRET.TXT", "beside the area");
    drive.Write("SECRET.TXT", "at the root of the drive");
    drive.Write("SECRETS/SEC", "in another folder");
    outside.Write("OUTSIDE.TXT", "not on the drive at all");
  }

  Environment Env() const {
    return Environment({{"DOS_DRIVE_C", drive.Str()},
                        {"FOSSIL_PORT0", "local"},
                        {"BIMODEM_UPLOAD_DIR", "C:\\FILES\\UP"},
                        {"BIMODEM_LOCAL_DOWNLOAD_DIR", "C:\\DOWNLOAD"},
                        {"BIMODEM_LOCAL_UPLOAD_DIR", "C:\\LOCALUP"},
                        {"PATH", "/usr/bin:/bin"}});
  }

  test::ProcessOutcome Run() const {
    return test::RunProgramFor({std::string(KESTRIX_BIN_DIR) + "/bimodem", "/B", "2400", "/L", "1", "/S", "500000", "/T", "37", "/E0",
                                "/F", "/I", "C:\\SBBS\\KESTRIX.ICL"},
                               Env(), work.Str(), "");
  }

  test::TempDir outside;
  test::TempDir drive;
  test::TempDir work;
};

std::vector<TransferLogRecord> LogOf(const std::string& bytes) {
  std::vector<TransferLogRecord> out;
  for (std::size_t at = 0; at + TransferLogRecord::kSize <= bytes.size(); at += TransferLogRecord::kSize)
    out.push_back(TransferLogRecord::Decode(std::string_view(bytes).substr(at, TransferLogRecord::kSize)));
  return out;
}

std::string PathOf(const TransferLogRecord& r) { return r.FilePath.substr(0, r.FilePath.find('\0')); }

TEST(Attack, TheStandInServesOnlyFilesOfTheAreas) {
  if (!fs::exists(KESTRIX_BIN_DIR "/bimodem")) GTEST_SKIP() << "bimodem is not built";
  StandInTree tree;
  std::vector<std::string> requests = kLeavingNames;
  requests.push_back(tree.outside / "OUTSIDE.TXT");
  requests.push_back("..\\..\\" + fs::path(tree.outside.Str()).filename().string() + "\\OUTSIDE.TXT");
  requests.push_back(std::string("SECRET.TXT\0", 11));
  requests.push_back("*.TXT");  // the one file of the area, by a wildcard
  std::string list;
  for (const auto& r : requests) list += PathFileRecord::Encode(r, "v0.17\xE1");
  tree.drive.Write("SBBS/KESTRIX.PTH", list);
  const auto before = test::FilesBelow(tree.drive.Path());

  const test::ProcessOutcome run = tree.Run();
  ASSERT_TRUE(run.exited && run.status == 0) << run.err;

  EXPECT_EQ(test::FilesBelow(tree.drive.Path() / "DOWNLOAD"),
            (std::map<std::string, std::string>{{"PUBLIC.TXT", "a file the caller may have"}}));
  // The one file sent; every other request is told not sent under its own
  // name, with nothing of any file it named.
  std::vector<std::string> sent, not_sent, expected_not_sent;
  for (const auto& r : LogOf(tree.drive.Read("SBBS/KESTRIX.ICL"))) {
    if (r.Result == TransferLogRecord::kCompleted) {
      sent.push_back(PathOf(r));
      continue;
    }
    EXPECT_EQ(r.Result, TransferLogRecord::kNotSent) << PathOf(r);
    EXPECT_EQ(r.FileSize, 0) << PathOf(r);
    EXPECT_EQ(r.Cps, 0) << PathOf(r);
    not_sent.push_back(PathOf(r));
  }
  for (const auto& r : requests) {
    // As the request list holds it, and the log's path field after it.
    const std::string held = Trim(r.substr(0, PathFileRecord::kNameSize));
    if (r != "*.TXT" && !held.empty())
      expected_not_sent.push_back(held.substr(0, std::min(held.find('\0'), TransferLogRecord::kFilePathSize - 1)));
  }
  EXPECT_EQ(sent, std::vector<std::string>{"C:\\FILES\\PUB\\PUBLIC.TXT"});
  EXPECT_EQ(not_sent, expected_not_sent);
  auto after = test::FilesBelow(tree.drive.Path());
  after.erase("SBBS/KESTRIX.ICL");
  after.erase("DOWNLOAD/PUBLIC.TXT");
  EXPECT_EQ(after, before);
  EXPECT_EQ(tree.outside.Read("OUTSIDE.TXT"), "not on the drive at all");
}

TEST(Attack, TheStandInTakesUploadsOnlyUnderPlainNames) {
  if (!fs::exists(KESTRIX_BIN_DIR "/bimodem")) GTEST_SKIP() << "bimodem is not built";
  StandInTree tree;
  // Every name a folder here can hold: "/" is the one byte it cannot.
  const std::vector<std::string> hostile = {
      "...",
      "..\\..\\SECRET.TXT",
      "..\\SBBS\\CONFIG.BBS",
      "C:\\SBBS\\CONFIG.BBS",
      "C:SECRET.TXT",
      "\\SECRET.TXT",
      "\x1b[2J\x1b[31mRED.TXT",
      "BELL\x07.TXT",
      "TWO\r\nLINES.TXT",
      "TAB\t.TXT",
      "DEL\x7f.TXT",
      "SPACE IN.TXT",
      "*.TXT",
      "?.TXT",
      "A.B.C",
      ".HIDDEN",
      "CON",
      "con.txt",
      "LPT1.DOC",
      "SECRET.TXT",  // a name that stands elsewhere on the drive, not in the upload folder
      std::string(200, 'L') + ".TXT",
  };
  for (const auto& name : hostile) tree.drive.Write("LOCALUP/" + name, "hostile " + name);
  tree.drive.Write("LOCALUP/good.zip", "a good upload");
  tree.drive.Write("LOCALUP/LONGFILENAME.TXT", "cut to eight");
  const auto before = test::FilesBelow(tree.drive.Path());

  const test::ProcessOutcome run = tree.Run();
  ASSERT_TRUE(run.exited && run.status == 0) << run.err;

  // What arrived, under which names.
  const std::regex dos_name("[A-Z0-9!#$%&'()@^_`{}~-]{1,8}(\\.[A-Z0-9!#$%&'()@^_`{}~-]{1,3})?");
  const auto uploads = test::FilesBelow(tree.drive.Path() / "FILES/UP");
  for (const auto& [name, bytes] : uploads) EXPECT_TRUE(std::regex_match(name, dos_name)) << name;
  EXPECT_EQ(uploads.at("GOOD.ZIP"), "a good upload");
  EXPECT_EQ(uploads.at("LONGFILE.TXT"), "cut to eight");
  for (const auto& r : LogOf(tree.drive.Read("SBBS/KESTRIX.ICL"))) {
    const std::string path = PathOf(r);
    EXPECT_EQ(r.Direction, 'R');
    ASSERT_EQ(path.substr(0, 12), "C:\\FILES\\UP\\") << path;
    // A refused name that gives no DOS name leaves the folder alone.
    if (r.Result == 'R' && path.size() == 12) continue;
    EXPECT_TRUE(std::regex_match(path.substr(12), dos_name)) << path;
  }

  // Nothing else changed anywhere: not the areas, not the SuperBBS folder,
  // not the sysop's own upload folder.
  auto after = test::FilesBelow(tree.drive.Path());
  after.erase("SBBS/KESTRIX.ICL");
  for (const auto& [name, bytes] : uploads) after.erase("FILES/UP/" + name);
  EXPECT_EQ(after, before);
  EXPECT_EQ(tree.outside.Read("OUTSIDE.TXT"), "not on the drive at all");
}

// A list line from its parts: the padded name, "[0]", 42 characters.
std::string UploadLine(const std::string& description) { return "NEW.ZIP      [0]" + Fixed(description, 42) + "\r\n"; }

TEST(Attack, NoControlByteOfADescriptionReachesTheList) {
  std::vector<int> control;
  for (int b = 0; b < 32; ++b) control.push_back(b);
  control.push_back(127);

  // Brought in the log.
  for (int b : control) {
    StartedCall f;
      const std::string text = std::string("Byte ") + static_cast<char>(b) + " here\x1b[2J";
    f.drive.Write("SBBS/KESTRIX.ICL", LogRecord('R', "C:\\UP\\NEW.ZIP", ' ', text, 10, 0, 100));
    f.keyboard.Type("x");
    ProcessTransferLog(f.ctx);
    EXPECT_EQ(f.drive.Read("UP/FILES.BBS"), UploadLine("Byte   here [2J")) << "byte " << b;
  }

  // Typed at the prompt: every control byte but Enter, backspace and
  // delete, which end and edit the line, is dropped, and so is a terminal's
  // escape sequence.
  for (int b : control) {
    if (b == 13 || b == 8 || b == 127) continue;
    StartedCall f;
      f.drive.Write("SBBS/KESTRIX.ICL", LogRecord('R', "C:\\UP\\NEW.ZIP", ' ', "     ", 10, 0, 100));
    TypeAfter(f.fossil, test::kDescribePrompt, std::string("Hi") + static_cast<char>(b) + "\x1b[5mthere\r");
    TypeAfter(f.fossil, test::kAnyKeyPrompt, "x");
    ProcessTransferLog(f.ctx);
    EXPECT_EQ(f.drive.Read("UP/FILES.BBS"), UploadLine("Hithere")) << "byte " << b;
  }
}

// What the transfer program gets, as the script below records it.
struct Recorded {
  std::vector<std::string> argv;
  std::string cmdline;
};

// The command line split at blanks and only there.
std::vector<std::string> SplitAtBlanks(const std::string& text) {
  std::vector<std::string> out;
  std::string word;
  for (char c : text + " ") {
    if (c != ' ') {
      word += c;
    } else if (!word.empty()) {
      out.push_back(word);
      word.clear();
    }
  }
  return out;
}

// Terminal controls a caller types, or a caller record holds, reach the
// sysop's console only as pictures; the caller's own line gets them as
// they are.
TEST(Attack, NoCallerTextDrivesTheSysopsTerminal) {
  const std::vector<std::string> injections = {"\x1b]2;X\x07", "\x1b[2J", "\x1b[?1049h", "\x9b" "2J"};
  for (const std::string& injection : injections) {
    SCOPED_TRACE(testing::PrintToString(injection));
    {
      StartedCall f;
      TypeAfter(f.fossil, test::kRequestPrompt, "a" + injection + "\r");
      TypeAfter(f.fossil, test::kRequestPrompt, "\r");
      EnterRequests(f.ctx);
      EXPECT_EQ(f.screen.acting.find("A" + injection), std::string::npos) << "typed as a request";
      EXPECT_EQ(f.screen.acting.find("A" + UpperAscii(injection)), std::string::npos) << "its echo line";
    }
    {
      StartedCall f;
      f.drive.Write("SBBS/KESTRIX.ICL",
                    LogRecord('R', "C:\\UP\\N" + injection.substr(0, 3) + ".ZIP", ' ', "     ", 10, 0, 100));
      TypeAfter(f.fossil, test::kDescribePrompt, "Hi" + injection + "\r");
      TypeAfter(f.fossil, test::kAnyKeyPrompt, "x");
      ProcessTransferLog(f.ctx);
      EXPECT_EQ(f.screen.acting.find("N" + injection.substr(0, 3)), std::string::npos) << "a name in the log";
    }
    {
      test::BbsTree tree;
      tree.caller = MakeExitInfo(2400, "EVIL" + injection + " DOE", "TOWN" + injection, true, {0, 0, 0, 0}, 100, 0, 500);
      StartedCall f(tree);
      ShowMenu(f.ctx);
      EXPECT_NE(f.fossil.sent.find("EVIL" + injection), std::string::npos) << "the caller's own line";
      EXPECT_EQ(f.screen.acting.find("EVIL" + injection), std::string::npos) << "the caller's name";
      // The status row of the transfer, and the system log's entries.
      f.keyboard.Type("x");
      EXPECT_TRUE(LaunchTransfer(f.ctx));
      EXPECT_EQ(f.screen.acting.find("EVIL" + injection), std::string::npos) << "the status row";
      EXPECT_EQ(f.screen.acting.find("TOWN" + injection), std::string::npos) << "the status row";
      const std::string log = f.SystemLog();
      ASSERT_NE(log.find("EVIL"), std::string::npos);
      for (std::size_t at = 0, end; at < log.size(); at = end + 2) {
        end = log.find("\r\n", at);
        ASSERT_NE(end, std::string::npos) << "an entry without its line end";
        for (unsigned char c : log.substr(at, end - at)) EXPECT_FALSE(c < 32 || c == 127) << testing::PrintToString(log);
      }
    }
  }
}

TEST(Attack, ShellSyntaxInTheBbsFilesRunsNothing) {
  const std::string program = KESTRIX_BIN_DIR "/kestrix";
  if (!fs::exists(program)) GTEST_SKIP() << "kestrix is not built";
  struct Case {
    std::string minutes;  // the drop file's 12th line
    std::string sbbs;     // the SuperBBS folder's name
    std::string area;     // the area folder's name
  };
  const std::vector<Case> cases = {
      {"30; touch PWNED", "SBBS", "FILES"},
      {"$(touch PWNED)", "S$(touch PWNED)B", "A`touch PWNED`"},
      {"`touch PWNED`", "S;touch PWNED;B", "F|touch PWNED&"},
      {"30 && touch PWNED || touch PWNED", "S'\"x", "A $(touch PWNED) B"},
      {"30 > PWNED < /dev/null", "S B;touch PWNED", "A;touch PWNED"},
  };
  for (const Case& c : cases) {
    test::TempDir root;
    const fs::path drive = root.Path() / "drive", sbbs = drive / c.sbbs, area = drive / c.area;
    fs::create_directories(sbbs);
    fs::create_directories(area);
    fs::create_directories(root.Path() / "work");
    const std::string dos_area = "C:\\" + c.area + "\\";
    test::WriteFile((sbbs / "CONFIG.BBS").string(), test::ConfigBytes(1, "C:\\"));
    test::WriteFile((sbbs / "EXITINFO.BBS").string(), test::CallerRecord(false).raw);
    test::WriteFile((sbbs / "FLSEARCH.BBS").string(), test::AreaFileBytes({MakeFileArea("Files", dos_area, 10)}));
    test::WriteFile((sbbs / "DORINFO1.DEF").string(), test::DropFileBytes(c.minutes));
    test::WriteFile((area / "FILES.BBS").string(), "FOO.ZIP      [1]A file\r\n");
    test::WriteFile((root.Path() / "log").string(),
                    LogRecord('S', dos_area + "FOO.ZIP", ' ', "     ", 100, 0, 1024) +
                        LogRecord('R', dos_area + "NEW.ZIP", ' ', "Given", 100, 0, 1024));
    test::WriteFile((sbbs / "BIMODEM").string(),
                    "#!/bin/sh\n"
                    "printf '%s\\0' \"$@\" > \"$KX_ARGV\"\n"
                    "printf '%s' \"$CMDLINE\" > \"$KX_CMDLINE\"\n"
                    "cp \"$KX_LOG_SOURCE\" \"$KX_LOG_TARGET\"\n");
    ::chmod((sbbs / "BIMODEM").c_str(), 0755);

    // SBBS as a host path, so its folder's name reaches the command line.
    const std::string sbbs_dir = sbbs.string() + "\\";
    Environment env({{"SBBS", sbbs.string()},
                     {"DOS_DRIVE_C", drive.string()},
                     {"FOSSIL_PORT0", "local"},
                     {"KESTRIX_VIEW", "raw"},
                     {"PATH", "/usr/bin:/bin"},
                     {"KX_ARGV", (root.Path() / "argv").string()},
                     {"KX_CMDLINE", (root.Path() / "cmdline").string()},
                     {"KX_LOG_SOURCE", (root.Path() / "log").string()},
                     {"KX_LOG_TARGET", (sbbs / "KESTRIX.ICL").string()}});
    std::string keys = "1x";
    for (int i = 0; i < 20; ++i) keys += "\r4";
    const test::ProcessOutcome run = test::RunProgramFor({program}, env, (root.Path() / "work").string(), keys);
    ASSERT_TRUE(run.exited && run.status == 0) << c.minutes << ": " << run.err;

    const std::string command_line =
        sbbs_dir + "BIMODEM /B 2400 /L 1 /S 490000 /T " + c.minutes + " /E0 /F /I " + sbbs_dir + "KESTRIX.ICL";
    Recorded got;
    got.cmdline = root.Read("cmdline");
    const std::string argv = root.Read("argv");
    for (std::size_t at = 0; at < argv.size();) {
      const std::size_t end = argv.find('\0', at);
      got.argv.push_back(argv.substr(at, end - at));
      at = end + 1;
    }
    EXPECT_EQ(got.cmdline, command_line) << c.minutes;
    EXPECT_EQ(got.argv, SplitAtBlanks(command_line.substr(sbbs_dir.size() + 7))) << c.minutes;

    for (const auto& e : fs::recursive_directory_iterator(root.Path()))
      EXPECT_NE(e.path().filename(), "PWNED") << c.minutes << ": " << e.path();
    // The area's list was credited all the same, its odd name and all.
    EXPECT_EQ(test::ReadFile((area / "FILES.BBS").string()), "FOO.ZIP      [2]A file\r\n" + UploadLine("Given"));
  }
}

}  // namespace
}  // namespace kx
