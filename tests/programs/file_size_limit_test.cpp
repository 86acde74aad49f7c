// The door under a file size limit (ulimit -f) while it credits: each write
// past the limit fails as on a full disk and is handled as one. No signal
// ends the door, no new list is left beside its list, and the books are
// what a list that cannot be changed leaves: the credits given, the list
// named in SYSTEM.LOG.
#include <gtest/gtest.h>

#include <filesystem>

#include "hostdata/records.h"
#include "platform/bytes.h"
#include "tests/programs/program_run.h"
#include "tests/support/bbs_tree.h"
#include "tests/support/temp_dir.h"

namespace kx {
namespace {

namespace fs = std::filesystem;
using test::LogRecord;

constexpr char kMenuPrompt[] = "Please enter your selection (1-4): ";
constexpr char kAnyKey[] = "Press any key to continue ...";
// 64 KiB in the shell's 512-byte blocks.
constexpr int kLimitBlocks = 128;

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// A list of about 100 KiB: BIG.ZIP near its start, whose count gains a
// digit, so the list is written anew; FAR.ZIP past the limit, whose count
// keeps its width and is written in place.
std::string LongList() {
  std::string list = "BIG.ZIP      [9]gains a digit\r\n";
  for (int i = 0; list.size() < 100 * 1024; ++i)
    list += Fixed("F" + std::to_string(i) + ".TXT", 13) + "[0]a line nobody touches\r\n";
  return list + "FAR.ZIP      [3]past the limit\r\n";
}

TEST(FileSizeLimit, CreditingUnderItFailsLikeAFullDisk) {
  test::TempDir root, outside;
  test::BbsTree tree;
  tree.WriteTo(root);
  root.Write("FILES/FILES.BBS", LongList());
  root.Write("UP/FILES.BBS", "OLD.ZIP      [1]An older upload\r\n");
  outside.Write("log", LogRecord('S', "C:\\FILES\\BIG.ZIP", ' ', "     ", 100, 0, 2048) +
                           LogRecord('S', "C:\\FILES\\FAR.ZIP", ' ', "     ", 100, 0, 3072) +
                           LogRecord('R', "C:\\UP\\NEW.ZIP", ' ', "a new file", 100, 0, 4096));
  root.Write("SBBS/BIMODEM", "#!/bin/sh\ncp '" + (outside / "log") + "' '" + (root / "SBBS/KESTRIX.ICL") + "'\n");
  fs::permissions(root / "SBBS/BIMODEM", fs::perms(0755));
  const auto before = test::Snapshot(root.Path());

  // The shell leaves SIGXFSZ as it found it: the door's own choice counts.
  const test::Outcome run =
      test::RunWith("/bin/sh", {"-c", "ulimit -f " + std::to_string(kLimitBlocks) + " && exec \"$0\"",
                                KESTRIX_BIN_DIR "/kestrix"},
                    {{"SBBS", "C:\\SBBS"}, {"DOS_DRIVE_C", root.Str()}},
                    test::CallerScript{{kMenuPrompt, "1"}, {kAnyKey, "x"}});
  EXPECT_EQ(run.status, 0) << run.err;

  // Nothing is left beside a list but its journal, and the long list is as
  // it was.
  std::vector<std::string> changed = test::Changed(before, test::Snapshot(root.Path()));
  EXPECT_EQ(changed, (std::vector<std::string>{"FILES/FILES.BBS.kxj", "SBBS/EXITINFO.BBS", "SBBS/KESTRIX.DIR",
                                               "SBBS/KESTRIX.LCK", "SBBS/KESTRIX.PTH", "SBBS/KESTRIX.STA",
                                               "SBBS/SYSTEM.LOG", "UP/FILES.BBS", "UP/FILES.BBS.kxj"}));
  EXPECT_EQ(root.Read("FILES/FILES.BBS"), LongList());
  EXPECT_EQ(root.Read("UP/FILES.BBS"),
            "OLD.ZIP      [1]An older upload\r\nNEW.ZIP      [0]" + Fixed("a new file", 42) + "\r\n");

  ExitInfoRecord caller;
  caller.raw = root.Read("SBBS/EXITINFO.BBS").substr(0, tree.caller.raw.size());
  EXPECT_EQ(caller.Counter(ExitInfoRecord::kDownloads), tree.caller.Counter(ExitInfoRecord::kDownloads) + 2);
  EXPECT_EQ(caller.Counter(ExitInfoRecord::kUploads), tree.caller.Counter(ExitInfoRecord::kUploads) + 1);
  const std::string log = root.Read("SBBS/SYSTEM.LOG");
  for (const char* entry : {"Download-B C:\\FILES\\BIG.ZIP\r\n", "Download-B C:\\FILES\\FAR.ZIP\r\n",
                            "Upload-B C:\\UP\\NEW.ZIP"})
    EXPECT_EQ(Count(log, entry), 1u) << entry << "\n" << log;
  EXPECT_EQ(Count(log, "list not updated: "), 2u) << log;
  EXPECT_EQ(Count(log, "File too large; DOS path: C:\\FILES\\FILES.BBS"), 2u) << log;

  // The next call, without the limit, finds nothing left to finish or undo:
  // it changes nothing but the node's status record.
  const auto after = test::Snapshot(root.Path());
  const test::Outcome next = test::RunWith(KESTRIX_BIN_DIR "/kestrix", {},
                                           {{"SBBS", "C:\\SBBS"}, {"DOS_DRIVE_C", root.Str()}},
                                           test::CallerScript{{kMenuPrompt, "4"}});
  EXPECT_EQ(next.status, 0) << next.err;
  std::vector<std::string> changed_next = test::Changed(after, test::Snapshot(root.Path()));
  std::erase(changed_next, "SBBS/KESTRIX.STA");
  EXPECT_EQ(changed_next, std::vector<std::string>{});
}

}  // namespace
}  // namespace kx
