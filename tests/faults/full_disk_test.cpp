// A disk that fills up while the door credits a transfer: a list that cannot
// be updated is named and passed over, any other write that fails ends the
// door with a run-time error, and FILES.BBS, SYSTEM.LOG and EXITINFO.BBS are
// each left whole, never holding part of a line. The next start-up, with
// room again, finishes the log: every list change made once, or its list
// named; every credit the caller did not get named.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "platform/runtime_error.h"
#include "tests/faults/fault_support.h"

namespace kx {
namespace {

namespace fs = std::filesystem;
using test::LogRecord;

const std::string kOldEntry = "01-Jan-94 10:00  An earlier entry";
const std::string kUploadLine = "NEW.ZIP      [0]" + Fixed("Fresh upload", 42) + "\r\n";
// The upload first: its line fits the list's last page, so its log entry
// is the first write that can meet a full disk.
const std::vector<std::string> kEntries = {"05-Mar-94 14:07  Upload-B C:\\UP\\NEW.ZIP      \r\n",
                                           "05-Mar-94 14:07  Download-B C:\\FILES\\FOO.ZIP\r\n",
                                           "05-Mar-94 14:07  Download-B C:\\FILES\\BAR.ZIP\r\n"};

// Whole lines of `line` making exactly `size` bytes: the last one is
// lengthened to fit.
std::string LinesOf(const std::string& line, std::size_t size) {
  std::string out;
  while (size - out.size() >= 2 * (line.size() + 2)) out += line + "\r\n";
  const std::size_t last = size - out.size() - 2;
  return out + line + std::string(last - line.size(), '.') + "\r\n";
}

std::string ListHead(int foo) { return "FOO.ZIP      [" + std::to_string(foo) + "]Nice file\r\n"; }

// The files of the tree and how big the growing ones are.
struct Sizes {
  std::size_t log = 1000, uploads = 1000, list = 1000;
};

struct Tree {
  fs::path root;
  Sizes sizes;

  std::string Old(const std::string& name) const {
    if (name == "SBBS/SYSTEM.LOG") return LinesOf(kOldEntry, sizes.log);
    if (name == "UP/FILES.BBS") return LinesOf("OLDER.ZIP    [1]An older upload", sizes.uploads);
    return ListHead(9) + "BAR.ZIP      [1]Other\r\n" +
           LinesOf("FILL.TXT     [0]filler", sizes.list - ListHead(9).size() - 23);
  }
  // The counter list with the first download's count raised or not, and
  // the second's.
  std::string List(bool foo, bool bar) const {
    std::string out = Old("FILES/FILES.BBS");
    if (foo) out = ListHead(10) + out.substr(ListHead(9).size());
    if (bar) out.replace(out.find("[1]Other"), 8, "[2]Other");
    return out;
  }

  void Write() const {
    for (const char* dir : {"SBBS", "FILES", "UP"}) fs::create_directories(root / dir);
    for (const char* name : {"SBBS/SYSTEM.LOG", "UP/FILES.BBS", "FILES/FILES.BBS"})
      test::WriteFile((root / name).string(), Old(name));
    test::WriteFile((root / "SBBS/EXITINFO.BBS").string(), test::CallerRecord(true).raw);
  }
  // What the transfer program leaves.
  void WriteLog() const {
    test::WriteFile((root / "SBBS/KESTRIX.ICL").string(),
                    LogRecord('R', "C:\\UP\\NEW.ZIP", ' ', "Fresh upload", 700, 0, 2048) +
                        LogRecord('S', "C:\\FILES\\FOO.ZIP", ' ', "     ", 900, 0, 4096) +
                        LogRecord('S', "C:\\FILES\\BAR.ZIP", ' ', "     ", 800, 0, 1024));
  }
  std::string Read(const std::string& name) const { return test::ReadFile((root / name).string()); }
  bool Exists(const std::string& name) const { return fs::exists(root / name); }
};

// The caller's files written into the tree, for the door to start on.
test::BbsTree WithCaller(const Tree& tree) {
  test::BbsTree caller = test::CallerTree();
  caller.WriteTo(test::HostFolder(tree.root));
  return caller;
}

// The door after the transfer program, started on the tree as drive C:,
// its journal begun before the program left its log.
struct Door {
  explicit Door(const Tree& tree) : door(WithCaller(tree), {{"DOS_DRIVE_C", tree.root.string()}}) {
    door.keyboard.Type("x");
    BeginCreditJournal(door.ctx);
    tree.WriteLog();
  }
  test::HostStartedCall door;
};

// The next call's start-up on the same node.
void NextStartUp(const Tree& tree) {
  test::HostFakeCall next({{"DOS_DRIVE_C", tree.root.string()}});
  ASSERT_TRUE(StartUp(next.ctx));
  CloseCall(next.ctx);
}

// The caller's record with the first `n` of the three credits made.
std::string CallerAfter(int n) {
  ExitInfoRecord r = test::CallerRecord(true);
  if (n >= 1) {
    r.SetCounter(ExitInfoRecord::kUploads, 4);
    r.SetCounter(ExitInfoRecord::kUploadKb, 13);
  }
  if (n >= 2) {
    r.SetCounter(ExitInfoRecord::kDownloads, 6);
    r.SetCounter(ExitInfoRecord::kDownloadKb, 25);
    r.SetCounter(ExitInfoRecord::kTodayDownloadKb, 14);
  }
  if (n >= 3) {
    r.SetCounter(ExitInfoRecord::kDownloads, 7);
    r.SetCounter(ExitInfoRecord::kDownloadKb, 26);
    r.SetCounter(ExitInfoRecord::kTodayDownloadKb, 15);
  }
  return r.raw;
}

// How many credits the caller's record holds; -1 for none of the states.
int CallerCredits(const Tree& tree) {
  const std::string caller = tree.Read("SBBS/EXITINFO.BBS");
  for (int n = 0; n <= 3; ++n)
    if (caller == CallerAfter(n)) return n;
  return -1;
}

constexpr char kNotUpdated[] = "05-Mar-94 14:07  Kestrix: list not updated: ";

// After a run that did or did not end in an error: each file whole. A list
// the full disk kept from its update is named in SYSTEM.LOG, and the run
// goes on with the next record.
void ExpectNothingTorn(const Tree& tree, bool failed, const std::string& label) {
  const std::string log = tree.Read("SBBS/SYSTEM.LOG");
  const std::string old_log = tree.Old("SBBS/SYSTEM.LOG");
  std::size_t entries = 0;
  std::set<std::string> not_updated;
  bool whole = log.compare(0, old_log.size(), old_log) == 0;
  for (std::size_t at = old_log.size(); whole && at < log.size();) {
    const std::size_t end = log.find("\r\n", at);
    whole = end != std::string::npos;
    if (!whole) break;
    const std::string line = log.substr(at, end + 2 - at);
    if (line.starts_with(kNotUpdated)) {
      for (const char* list : {"C:\\FILES\\FILES.BBS", "C:\\UP\\FILES.BBS"})
        if (line.ends_with(std::string("; DOS path: ") + list + "\r\n")) not_updated.insert(list);
    } else {
      whole = entries < kEntries.size() && line == kEntries[entries++];
    }
    at = end + 2;
  }
  EXPECT_TRUE(whole) << label << ": SYSTEM.LOG ends in\n" << log.substr(old_log.size());

  const std::string list = tree.Read("FILES/FILES.BBS");
  EXPECT_TRUE(list == tree.List(false, false) || list == tree.List(true, false) || list == tree.List(false, true) ||
              list == tree.List(true, true))
      << label << ": FILES.BBS torn";
  const std::string uploads = tree.Read("UP/FILES.BBS");
  const std::string old_uploads = tree.Old("UP/FILES.BBS");
  EXPECT_TRUE(uploads == old_uploads || uploads == old_uploads + kUploadLine) << label << ": upload list torn";
  EXPECT_GE(CallerCredits(tree), 0) << label << ": EXITINFO.BBS torn";
  for (const char* folder : {"SBBS", "FILES", "UP"})
    for (const auto& e : fs::directory_iterator(tree.root / folder))
      EXPECT_NE(e.path().extension(), ".new") << label << ": left behind " << e.path();

  if (!failed) {
    EXPECT_EQ(entries, kEntries.size()) << label;
    if (!not_updated.contains("C:\\FILES\\FILES.BBS")) {
      EXPECT_EQ(list, tree.List(true, true)) << label;
    }
    if (!not_updated.contains("C:\\UP\\FILES.BBS")) {
      EXPECT_EQ(uploads, old_uploads + kUploadLine) << label;
    }
    EXPECT_EQ(CallerCredits(tree), 3) << label;
  }
}

const std::vector<std::string> kCutShort = {
    "05-Mar-94 14:07  Kestrix: Upload-B C:\\UP\\NEW.ZIP of a call cut short not credited to JOHN DOE\r\n",
    "05-Mar-94 14:07  Kestrix: Download-B C:\\FILES\\FOO.ZIP of a call cut short not credited to JOHN DOE\r\n",
    "05-Mar-94 14:07  Kestrix: Download-B C:\\FILES\\BAR.ZIP of a call cut short not credited to JOHN DOE\r\n"};
constexpr char kKept[] = "05-Mar-94 14:07  Kestrix: Transfer log of a call cut short kept as C:\\SBBS\\KESTRIX.IC0\r\n";

// After the next start-up: each list change made once, or its list named;
// the credits the caller's record lacks named once each, in order.
void ExpectFinishedOnce(const Tree& tree, const std::string& label) {
  const int given = CallerCredits(tree);
  ASSERT_GE(given, 0) << label;
  const std::string log = tree.Read("SBBS/SYSTEM.LOG");
  const std::string old_log = tree.Old("SBBS/SYSTEM.LOG");
  ASSERT_EQ(log.compare(0, old_log.size(), old_log), 0) << label;
  std::size_t entries = 0, cut_short = 0;
  bool kept = false;
  std::map<std::string, int> not_updated;
  for (std::size_t at = old_log.size(); at < log.size();) {
    const std::size_t end = log.find("\r\n", at);
    ASSERT_NE(end, std::string::npos) << label << ": a torn last line";
    const std::string line = log.substr(at, end + 2 - at);
    at = end + 2;
    if (line.starts_with(kNotUpdated)) {
      for (const char* list : {"C:\\FILES\\FILES.BBS", "C:\\UP\\FILES.BBS"})
        if (line.ends_with(std::string("; DOS path: ") + list + "\r\n")) ++not_updated[list];
    } else if (!kept && entries < kEntries.size() && cut_short == 0 && line == kEntries[entries]) {
      ++entries;
    } else if (!kept && given + cut_short < kCutShort.size() && line == kCutShort[given + cut_short]) {
      ++cut_short;
    } else if (!kept && line == kKept) {
      kept = true;
    } else {
      ADD_FAILURE() << label << ": out of place in SYSTEM.LOG: " << line;
    }
  }
  EXPECT_TRUE(entries == static_cast<std::size_t>(given) || entries == static_cast<std::size_t>(given) + 1)
      << label << ": " << entries << " entries for " << given << " credits";
  EXPECT_EQ(given + cut_short, kept ? 3u : static_cast<std::size_t>(given)) << label;
  EXPECT_EQ(kept, tree.Exists("SBBS/KESTRIX.IC0")) << label;
  if (!kept) {
    EXPECT_EQ(given, 3) << label;
  }

  const std::string list = tree.Read("FILES/FILES.BBS");
  int counted = -1;
  for (int foo = 0; foo <= 1; ++foo)
    for (int bar = 0; bar <= 1; ++bar)
      if (list == tree.List(foo, bar)) counted = foo + bar;
  ASSERT_GE(counted, 0) << label << ": FILES.BBS torn or counted twice";
  EXPECT_GE(not_updated["C:\\FILES\\FILES.BBS"], 2 - counted) << label << ": a count neither made nor named";
  const std::string uploads = tree.Read("UP/FILES.BBS");
  const std::string old_uploads = tree.Old("UP/FILES.BBS");
  if (uploads != old_uploads + kUploadLine) {
    EXPECT_EQ(uploads, old_uploads) << label << ": upload list torn or listed twice";
    EXPECT_GE(not_updated["C:\\UP\\FILES.BBS"], 1) << label << ": an upload neither listed nor named";
  }
  for (const char* name : {"SBBS/KESTRIX.ICL", "SBBS/KESTRIX.ICJ"}) EXPECT_FALSE(tree.Exists(name)) << label;
}

// A small file system of its own, unmounted at the end.
class SmallDisk {
 public:
  SmallDisk() { mounted_ = ::mount("tmpfs", dir_.Str().c_str(), "tmpfs", 0, "size=64k") == 0; }
  ~SmallDisk() {
    if (mounted_) ::umount2(dir_.Str().c_str(), MNT_DETACH);
  }
  bool Mounted() const { return mounted_; }
  const fs::path& Root() const { return dir_.Path(); }
  void Clear() const {
    for (const auto& e : fs::directory_iterator(dir_.Path())) fs::remove_all(e.path());
  }
  // Takes every free page but `pages_left`.
  void Fill(std::size_t pages_left) const {
    const std::string filler = (dir_.Path() / "FILLER").string();
    int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) throw std::runtime_error("cannot make the filler");
    const std::string page(4096, 'F');
    off_t size = 0;
    for (ssize_t n; (n = ::write(fd, page.data(), page.size())) > 0;) size += n;
    if (::ftruncate(fd, std::max<off_t>(0, size - static_cast<off_t>(pages_left * 4096))) != 0)
      throw std::runtime_error("ftruncate");
    ::close(fd);
  }

 private:
  test::TempDir dir_;
  bool mounted_ = false;
};

TEST(FullDisk, NothingTornAndTheNextStartUpFinishesWhenTheDiskFills) {
  SmallDisk disk;
  if (!disk.Mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here (needs root)";
  int failures = 0;
  // The last page of the system log, or of the upload list, has `room`
  // bytes left, and the disk `pages_left` free pages.
  for (bool log_fills : {true, false}) {
    for (std::size_t pages_left = 0; pages_left <= 3; ++pages_left) {
      for (std::size_t room = 0; room <= 160; ++room) {
        disk.Clear();
        Tree tree{disk.Root(), {}};
        (log_fills ? tree.sizes.log : tree.sizes.uploads) = 4096 - room;
        tree.Write();
        Door door(tree);
        disk.Fill(pages_left);
        bool failed = false;
        try {
          ProcessTransferLog(door.door.ctx);
        } catch (const RuntimeError& e) {
          failed = true;
          ++failures;
          EXPECT_NE(std::string(e.what()).find("C:\\"), std::string::npos) << e.what();
        }
        const std::string label = std::string(log_fills ? "log" : "upload list") + " page with " +
                                  std::to_string(room) + " bytes free, " + std::to_string(pages_left) + " pages left";
        ExpectNothingTorn(tree, failed, label);
        fs::remove(disk.Root() / "FILLER");
        ASSERT_NO_FATAL_FAILURE(NextStartUp(tree));
        ExpectFinishedOnce(tree, label);
      }
    }
  }
  EXPECT_GT(failures, 0);
}

// Without a small disk to mount: a file size limit gives the same short
// writes and then EFBIG, for one growing file at a time.
TEST(FullDisk, NothingTornAndTheNextStartUpFinishesAtAFileSizeLimit) {
  constexpr std::size_t kLimit = 8192;
  const std::vector<std::function<void(Sizes&, std::size_t)>> near_the_limit = {
      [](Sizes& s, std::size_t room) { s.log = kLimit - room; },
      [](Sizes& s, std::size_t room) { s.uploads = kLimit - room; },
      [](Sizes& s, std::size_t room) { s.list = kLimit - room; },
  };
  int failures = 0;
  for (std::size_t which = 0; which < near_the_limit.size(); ++which) {
    for (std::size_t room = 0; room <= 120; ++room) {
      test::TempDir dir;
      Tree tree{dir.Path(), {}};
      near_the_limit[which](tree.sizes, room);
      tree.Write();
      Door door(tree);
      const pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{kLimit, kLimit};
        int status = ::setrlimit(RLIMIT_FSIZE, &limit) == 0 ? 0 : 3;
        try {
          if (status == 0) ProcessTransferLog(door.door.ctx);
        } catch (const RuntimeError&) {
          status = 1;
        } catch (...) {
          status = 2;
        }
        _exit(status);
      }
      int wstatus = 0;
      ASSERT_EQ(waitpid(pid, &wstatus, 0), pid);
      ASSERT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) <= 1) << wstatus;
      const bool failed = WEXITSTATUS(wstatus) == 1;
      failures += failed;
      const std::string label =
          "file " + std::to_string(which) + ", " + std::to_string(room) + " bytes below the limit";
      ExpectNothingTorn(tree, failed, label);
      ASSERT_NO_FATAL_FAILURE(NextStartUp(tree));
      ExpectFinishedOnce(tree, label);
    }
  }
  EXPECT_GT(failures, 0);
}

}  // namespace
}  // namespace kx
