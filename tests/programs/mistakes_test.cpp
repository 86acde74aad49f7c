// A new sysop's mistakes, one row each, tried on the built programs: the
// exit status, the one message that says what is wrong, and no file of the
// tree made or changed but those the row expects.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>

#include "hostdata/records.h"
#include "tests/programs/program_run.h"
#include "tests/support/bbs_tree.h"
#include "tests/support/temp_dir.h"

namespace kx {
namespace {

namespace fs = std::filesystem;
using test::CallerScript;
using test::LogRecord;

constexpr char kMenuPrompt[] = "Please enter your selection (1-4): ";
constexpr char kAnyKey[] = "Press any key to continue ...";
// Each pair is a text to wait for and the key that answers it.
const CallerScript kQuit = {{kMenuPrompt, "4"}};
const CallerScript kTransfer = {{kMenuPrompt, "1"}, {kAnyKey, "x"}};
// Paths are relative to the board's root, as in the snapshots. The lock and status files are
// missing here because the test allows them wherever KESTRIX.DIR is allowed.
const std::set<std::string> kStartUpFiles = {"sbbs/KESTRIX.DIR", "sbbs/KESTRIX.PTH", "sbbs/SYSTEM.LOG"};

// Matches do not overlap: "aa" is found twice in "aaaa". The part must not be empty, since the
// search moves on by its length.
std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// A board on drive C: whose SuperBBS folder is spelt sbbs on the host; three
// areas A, B and C with a list each, and a transfer program that leaves the
// log of three downloads, one from each area.
struct Board {
  // The counters start at 5 downloads and 20 KB, so a row can tell an added amount from one that
  // was overwritten.
  Board() {
    test::BbsTree tree;
    tree.caller.SetCounter(ExitInfoRecord::kDownloads, 5);
    tree.caller.SetCounter(ExitInfoRecord::kDownloadKb, 20);
    tree.areas = {MakeFileArea("A", "C:\\FILES\\A\\", 10), MakeFileArea("B", "C:\\FILES\\B\\", 10),
                  MakeFileArea("C", "C:\\FILES\\C\\", 10)};
    for (const char* dir : {"sbbs/TXT", "FILES/A", "FILES/B", "FILES/C"}) fs::create_directories(root.Path() / dir);
    // The folder is sbbs on the host while the setting says C:\SBBS, so every run also depends on
    // names being matched without regard to case.
    tree.WriteSbbs(root, "sbbs");
    for (const char* area : {"A", "B", "C"})
      root.Write(std::string("FILES/") + area + "/FILES.BBS", List(area, 3));
    root.Write("sbbs/KESTRIX.REJ", "C:\\FILES\\OLD\r\n");
    // The sizes are 2, 3 and 4 KB, 9 KB together, which takes the caller's total from 20 to 29.
    outside.Write("log", LogRecord('S', "C:\\FILES\\A\\A.ZIP", ' ', "     ", 100, 0, 2048) +
                             LogRecord('S', "C:\\FILES\\B\\B.ZIP", ' ', "     ", 100, 0, 3072) +
                             LogRecord('S', "C:\\FILES\\C\\C.ZIP", ' ', "     ", 100, 0, 4096));
    // The script copies the finished log to where the door looks for it. The original lies outside
    // the root and so never shows up in a snapshot.
    Program("BIMODEM", "#!/bin/sh\ncp '" + (outside / "log") + "' '" + (root / "sbbs/KESTRIX.ICL") + "'\n");
  }

  // Used both to write a list and to state the expected one: List("A", 3) before a download,
  // List("A", 4) after it.
  static std::string List(const std::string& area, int count) {
    return area + ".ZIP        [" + std::to_string(count) + "]the file of area " + area + "\r\n";
  }
  // Takes away the standing BIMODEM first, so that a program under another name, such as
  // BIMODEM.EXE, is the only one there. Removing a file that does not exist is no error, which the
  // constructor relies on.
  void Program(const std::string& name, const std::string& text, mode_t mode = 0755) const {
    fs::remove(root / "sbbs/BIMODEM");
    root.Write("sbbs/" + name, text);
    ::chmod((root / ("sbbs/" + name)).c_str(), mode);
  }
  std::map<std::string, std::string> Env() const { return {{"SBBS", "C:\\SBBS"}, {"DOS_DRIVE_C", root.Str()}}; }
  // The host path the programs find for a DOS path below C:\SBBS.
  std::string Host(const std::string& name) const { return root / ("sbbs/" + name); }

  // The root is what the snapshots cover; whatever must not count as a change goes outside.
  test::TempDir root, outside;
};

// One mistake and all that is expected of it. Besides the two places named below, "console" stands
// for a message that is looked for on the console but not in SYSTEM.LOG.
struct Row {
  const char* what;
  const char* program;  // kestrix or tolvex
  // Makes the mistake, in the tree or in the settings. It runs before the first snapshot, so its
  // own changes are not held against the program.
  std::function<void(Board&, std::map<std::string, std::string>&)> spoil;
  // Empty for tolvex, and for the row that sets FOSSIL_PORT0 itself.
  std::optional<CallerScript> caller;
  int status;
  // Where the one message stands: "err" for standard error (the whole of
  // it, one line), "sysop" for the console and SYSTEM.LOG.
  const char* where;
  // Every part must stand in the same line. The first part is also the one that is searched for
  // and counted, so it has to be particular to this message.
  std::function<std::vector<std::string>(const Board&)> message;  // what it names
  // Files that may change, not files that must: a row that insists on a change checks it in its
  // last field.
  std::set<std::string> may_change;
  std::string caller_told;  // the one line the caller is given, if any
  // Further checks on the board after the run; nullptr gives an empty function, which is skipped.
  std::function<void(const Board&)> more;
};

// The message has to give the DOS path the sysop knows as well as the host path that was tried,
// with the system's reason.
std::vector<std::string> Missing(const Board& b, const std::string& name) {
  return {"C:\\SBBS\\" + name, b.Host(name) + ": No such file or directory"};
}

// Each row gets a fresh board, spoils it, runs the program once and then checks the exit status,
// the message, what the caller was told and which files differ.
TEST(Mistakes, EachIsSaidOnceAndChangesNothingElse) {
  const std::string not_started = "The transfer program could not be started.";
  // Builds the spoiling step for a missing file. It keeps only the pointer to the name, which is
  // fine for the literals passed here.
  const auto remove = [](const char* name) {
    return [name](Board& b, auto&) { fs::remove(b.Host(name)); };
  };
  // Where the program cannot start at all, the status is 1 and standard error has the message. The
  // later rows expect status 0: the door carries on without areas, or after a failed transfer, and
  // tells the sysop.
  const std::vector<Row> rows = {
      {"SBBS unset", "kestrix", [](Board&, auto& env) { env.erase("SBBS"); }, kQuit, 1, "err",
       [](const Board&) { return std::vector<std::string>{"setting SBBS is not set"}; }, {}, "", nullptr},
      {"SBBS empty", "kestrix", [](Board&, auto& env) { env["SBBS"] = ""; }, kQuit, 1, "err",
       [](const Board&) { return std::vector<std::string>{"setting SBBS is not set"}; }, {}, "", nullptr},
      {"SBBS unset for tolvex", "tolvex", [](Board&, auto& env) { env.erase("SBBS"); }, std::nullopt, 1, "err",
       [](const Board&) { return std::vector<std::string>{"setting SBBS is not set"}; }, {}, "", nullptr},
      {"no CONFIG.BBS", "kestrix", remove("CONFIG.BBS"), kQuit, 1, "err",
       [](const Board& b) { return Missing(b, "CONFIG.BBS"); }, {}, "", nullptr},
      {"no EXITINFO.BBS", "kestrix", remove("EXITINFO.BBS"), kQuit, 1, "err",
       [](const Board& b) { return Missing(b, "EXITINFO.BBS"); }, {}, "", nullptr},
      {"no DORINFO1.DEF", "kestrix", remove("DORINFO1.DEF"), kQuit, 1, "err",
       [](const Board& b) { return Missing(b, "DORINFO1.DEF"); }, {}, "", nullptr},
      {"no FLSEARCH.BBS for tolvex", "tolvex", remove("FLSEARCH.BBS"), std::nullopt, 1, "err",
       [](const Board& b) { return Missing(b, "FLSEARCH.BBS"); }, {}, "", nullptr},
      {"FOSSIL_PORT0 malformed", "kestrix", [](Board&, auto& env) { env["FOSSIL_PORT0"] = "telnet:2323"; },
       std::nullopt, 1, "err",
       [](const Board&) { return std::vector<std::string>{"FOSSIL_PORT0", "telnet:2323"}; }, {}, "", nullptr},
      {"no FLSEARCH.BBS for the door", "kestrix", remove("FLSEARCH.BBS"), kQuit, 0, "console",
       [](const Board& b) {
         // The door still writes its area list, but an empty one, as the last check of this row
         // shows.
         return std::vector<std::string>{"No file areas: C:\\SBBS\\FLSEARCH.BBS is not a file at " +
                                         b.Host("FLSEARCH.BBS")};
       },
       kStartUpFiles, "",
       [](const Board& b) { EXPECT_EQ(b.root.Read("sbbs/KESTRIX.DIR"), ""); }},
      {"BIMODEM missing", "kestrix", remove("BIMODEM"), kTransfer, 0, "sysop",
       [](const Board& b) {
         return std::vector<std::string>{"BiModem could not be started: C:\\SBBS\\BIMODEM is not at " +
                                         b.Host("BIMODEM")};
       },
       kStartUpFiles, not_started, nullptr},
      {"BIMODEM not executable", "kestrix", [](Board& b, auto&) { ::chmod(b.Host("BIMODEM").c_str(), 0644); },
       kTransfer, 0, "sysop",
       [](const Board& b) {
         return std::vector<std::string>{"C:\\SBBS\\BIMODEM at " + b.Host("BIMODEM") + " is not executable"};
       },
       kStartUpFiles, not_started, nullptr},
      {"BIMODEM a DOS program", "kestrix",
       [](Board& b, auto&) { b.Program("BIMODEM.EXE", std::string("MZ\x90\0\x03\0", 6)); }, kTransfer, 0, "sysop",
       [](const Board& b) {
         // The file begins with MZ, the mark of a DOS executable. Its length is given as 6 because
         // the text holds zero bytes, at the first of which it would otherwise end.
         return std::vector<std::string>{"C:\\SBBS\\BIMODEM.EXE at " + b.Host("BIMODEM.EXE") + " is a DOS program"};
       },
       kStartUpFiles, not_started, nullptr},
      {"BIMODEM ends with 126", "kestrix", [](Board& b, auto&) { b.Program("BIMODEM", "#!/bin/sh\nexit 126\n"); },
       kTransfer, 0, "sysop",
       [](const Board& b) {
         // A shell uses 126 for a command it cannot execute and 127 for one it cannot find, so the
         // caller is told the same as when nothing was started, although this script did run.
         return std::vector<std::string>{"C:\\SBBS\\BIMODEM at " + b.Host("BIMODEM") + " ended with status 126"};
       },
       kStartUpFiles, not_started, nullptr},
      {"BIMODEM ends with 127", "kestrix", [](Board& b, auto&) { b.Program("BIMODEM", "#!/bin/sh\nexit 127\n"); },
       kTransfer, 0, "sysop",
       [](const Board& b) {
         // The second part is only looked for in the line found by the first.
         return std::vector<std::string>{"BiModem could not be started: C:\\SBBS\\BIMODEM at " + b.Host("BIMODEM"),
                                         "ended with status 127"};
       },
       kStartUpFiles, not_started, nullptr},
      {"BIMODEM killed", "kestrix", [](Board& b, auto&) { b.Program("BIMODEM", "#!/bin/sh\nkill -9 $$\n"); },
       kTransfer, 0, "sysop", [](const Board&) { return std::vector<std::string>{"BiModem ended by signal 9"}; },
       kStartUpFiles, "The transfer program ended before its time.", nullptr},
      {"a bad setting of bimodem", "kestrix",
       [](Board& b, auto& env) {
         // This row runs the real bimodem with a value it refuses. The exec makes its exit status
         // the script's own.
         env["BIMODEM_STALL_SECONDS"] = "-5";
         // Its standard error goes to a file outside the tree: the door's must stay empty, and the
         // snapshots must not see a new file.
         b.Program("BIMODEM", std::string("#!/bin/sh\nexec '" KESTRIX_BIN_DIR "/bimodem' \"$@\" 2>'") +
                                  (b.outside / "bimodem.err") + "'\n");
       },
       kTransfer, 0, "sysop",
       [](const Board& b) {
         return std::vector<std::string>{"BiModem ended with status 1: C:\\SBBS\\BIMODEM at " + b.Host("BIMODEM")};
       },
       kStartUpFiles, "The transfer program ended with an error.",
       [](const Board& b) {
         EXPECT_TRUE(b.outside.Read("bimodem.err").starts_with("bimodem: run-time error: BIMODEM_STALL_SECONDS=-5 "))
             << b.outside.Read("bimodem.err");
       }},
      {"FILES.BBS read-only during three downloads", "kestrix",
       [](Board& b, auto&) { ::chmod((b.root / "FILES/B/FILES.BBS").c_str(), 0444); }, kTransfer, 0, "sysop",
       [](const Board& b) {
         // The read-only mode stops the write only for an ordinary user; root could open the list
         // all the same.
         return std::vector<std::string>{"list not updated: cannot open the list " + (b.root / "FILES/B/FILES.BBS") +
                                         ": Permission denied; DOS path: C:\\FILES\\B\\FILES.BBS"};
       },
       {"sbbs/KESTRIX.DIR", "sbbs/KESTRIX.PTH", "sbbs/SYSTEM.LOG", "sbbs/EXITINFO.BBS", "FILES/A/FILES.BBS",
        "FILES/A/FILES.BBS.kxj", "FILES/C/FILES.BBS", "FILES/C/FILES.BBS.kxj"},
       "",
       [](const Board& b) {
         // One failed list does not hold up the others: A and C go from 3 to 4, while B keeps its
         // 3.
         EXPECT_EQ(b.root.Read("FILES/A/FILES.BBS"), Board::List("A", 4));
         EXPECT_EQ(b.root.Read("FILES/B/FILES.BBS"), Board::List("B", 3));
         EXPECT_EQ(b.root.Read("FILES/C/FILES.BBS"), Board::List("C", 4));
         ExitInfoRecord caller;
         caller.raw = b.root.Read("sbbs/EXITINFO.BBS");
         // The caller is credited with all three files, B included: 5 + 3 = 8 downloads, 20 + 9 =
         // 29 KB, and 9 KB for today.
         EXPECT_EQ(caller.Counter(ExitInfoRecord::kDownloads), 8);
         EXPECT_EQ(caller.Counter(ExitInfoRecord::kDownloadKb), 29);
         EXPECT_EQ(caller.Counter(ExitInfoRecord::kTodayDownloadKb), 9);
         const std::string log = b.root.Read("sbbs/SYSTEM.LOG");
         for (const char* file : {"A\\A.ZIP", "B\\B.ZIP", "C\\C.ZIP"})
           EXPECT_EQ(Count(log, std::string("Download-B C:\\FILES\\") + file + "\r\n"), 1u) << file;
       }},
  };

  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Board board;
    auto env = board.Env();
    r.spoil(board, env);
    // With SBBS unset or empty, a path put together from it could end up in the host's root
    // folder. If such a file was there beforehand, the check after the run proves nothing and is
    // left out.
    const bool root_files_before = fs::exists("/CONFIG.BBS") || fs::exists("/FLSEARCH.BBS");
    const auto before = test::Snapshot(board.root.Path());

    // An empty working folder of its own, so a file written to a relative path shows up in the
    // last checks.
    test::TempDir cwd;
    const test::Outcome run =
        test::RunWith(std::string(KESTRIX_BIN_DIR "/") + r.program, {}, env, r.caller, cwd.Str());

    EXPECT_EQ(run.status, r.status) << run.err;
    const std::vector<std::string> named = r.message(board);
    const std::string where = r.where;
    if (where == "err") {
      // Exactly one line end, so the message is a single line and nothing else was printed.
      EXPECT_EQ(Count(run.err, "\n"), 1u) << run.err;
      EXPECT_TRUE(run.err.starts_with(std::string(r.program) + ": run-time error: ")) << run.err;
      for (const std::string& part : named) EXPECT_NE(run.err.find(part), std::string::npos) << part << "\n" << run.err;
    } else {
      EXPECT_EQ(run.err, "");
      // The console shows it once; SYSTEM.LOG holds it once, as one entry.
      const std::size_t shown = run.out.find(named.front());
      // The steps below cut the line out from this position, so the row cannot go on without it.
      ASSERT_NE(shown, std::string::npos) << run.out;
      EXPECT_EQ(Count(run.out, named.front()), 1u) << run.out;
      const std::size_t line_end = run.out.find("\r\n", shown);
      ASSERT_NE(line_end, std::string::npos);
      // From the first named part to the line end; anything printed before it on the line, such as
      // a prefix, is left out.
      const std::string console_line = run.out.substr(shown, line_end - shown);
      for (const std::string& part : named) EXPECT_NE(console_line.find(part), std::string::npos) << part;
      if (where == "sysop") {
        const std::string log = board.root.Read("sbbs/SYSTEM.LOG");
        EXPECT_EQ(Count(log, named.front()), 1u) << log;
        const std::size_t entry = log.find(named.front());
        // The log entry, cut the same way, must read exactly as the console line does.
        EXPECT_EQ(log.substr(entry, log.find("\r\n", entry) - entry), console_line);
      }
    }
    // The caller's side is a separate output. Rows without such a text make no claim about it.
    if (!r.caller_told.empty()) {
      EXPECT_EQ(Count(run.line, r.caller_told), 1u) << run.line;
    }

    std::vector<std::string> changed = test::Changed(before, test::Snapshot(board.root.Path()));
    // A call that got as far as writing its area list holds the node's lock
    // and says what it is doing in the node's status record.
    std::erase_if(changed, [&](const std::string& path) {
      // A row that does not allow KESTRIX.DIR failed before that point, so there even a lock or
      // status file counts as an unwanted change.
      return r.may_change.contains(path) ||
             ((path == "sbbs/KESTRIX.LCK" || path == "sbbs/KESTRIX.STA") && r.may_change.contains("sbbs/KESTRIX.DIR"));
    });
    // Whatever is left after the allowed paths are taken out was touched without leave, and the
    // failure prints its name.
    EXPECT_EQ(changed, std::vector<std::string>{});
    EXPECT_EQ(test::Snapshot(cwd.Path()), (std::map<std::string, std::string>{}));
    if (!root_files_before) {
      EXPECT_FALSE(fs::exists("/CONFIG.BBS") || fs::exists("/FLSEARCH.BBS"));
    }
    // Comes last, so a row's own checks see the board as the run left it.
    if (r.more) r.more(board);
  }
}

}  // namespace
}  // namespace kx
