// A whole call on a BBS tree in memory, for the sweeps that kill the door
// or fail its writes at each point in turn: the tree, the caller's keys, the
// log the transfer program leaves, and the books a later start-up must
// leave: every list change made once (or its list named as not updated),
// the caller's record with the credits of a first part of the records, and
// SYSTEM.LOG naming each credit the caller did not get, once, in order.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "door/call.h"
#include "door/transfer/transfer_log.h"
#include "hostdata/records.h"
#include "platform/bytes.h"
#include "platform/fakes/fake_fossil.h"
#include "platform/fakes/memory_file_system.h"
#include "platform/runtime_error.h"
#include "tests/faults/fault_support.h"
#include "tests/support/bbs_tree.h"
#include "tests/support/drive.h"
#include "tests/support/fake_platform.h"
#include "tests/support/started_call.h"

namespace kx::test {

// The credits of the call's log, in the order the log gives them. Each
// changes one list: a count kept at its width (in place), a count that
// grows a digit (the list replaced), an upload line.
enum CallCredit { kFoo, kDisk1, kBar, kNew, kAsked, kOld, kBlank, kDisk2, kCallCredits };

struct CreditOf {
  const char* entry;  // its SYSTEM.LOG entry
  const char* named;  // the transfer as a start-up names it
  const char* dos_list;
  bool upload;
  std::int32_t size;
};

inline const std::array<CreditOf, kCallCredits>& Credits() {
  static const std::array<CreditOf, kCallCredits> credits = {{
      {"Download-B C:\\FILES\\FOO.ZIP", "Download-B C:\\FILES\\FOO.ZIP", "C:\\FILES\\FILES.BBS", false, 1536},
      {"Download-B C:\\CDROM\\DISK1.ZIP", "Download-B C:\\CDROM\\DISK1.ZIP", "C:\\CDROM\\FILES.BBS", false, 20480},
      {"Download-B C:\\FILES\\BAR.ZIP", "Download-B C:\\FILES\\BAR.ZIP", "C:\\FILES\\FILES.BBS", false, 2048},
      {"Upload-B C:\\UP\\NEW.ZIP      ", "Upload-B C:\\UP\\NEW.ZIP", "C:\\UP\\FILES.BBS", true, 3000},
      {"Upload-B C:\\UP\\ASKED.ZIP    ", "Upload-B C:\\UP\\ASKED.ZIP", "C:\\UP\\FILES.BBS", true, 5000},
      {"Download-B C:\\UP\\OLD.ZIP", "Download-B C:\\UP\\OLD.ZIP", "C:\\UP\\FILES.BBS", false, 700},
      {"Upload-B C:\\UP\\BLANK.ZIP    ", "Upload-B C:\\UP\\BLANK.ZIP", "C:\\UP\\FILES.BBS", true, 1024},
      {"Download-B C:\\CDROM\\DISK2.ZIP", "Download-B C:\\CDROM\\DISK2.ZIP", "C:\\CDROM\\FILES.BBS", false, 4096},
  }};
  return credits;
}

// The transfer program's log: the credits above, and between them a sent
// record that repeats the one before it and an aborted one, which credit
// nothing. Two uploads bring no description: the caller types one for the
// first and presses Enter at the second.
inline std::string WholeCallLog() {
  return LogRecord('S', "C:\\FILES\\FOO.ZIP", ' ', "     ", 2345, DosDate(5, 3, 1991), 1536) +
         LogRecord('S', "C:\\CDROM\\DISK1.ZIP", ' ', "     ", 900, DosDate(1, 2, 1992), 20480) +
         LogRecord('S', "C:\\FILES\\BAR.ZIP", ' ', "     ", 1000, DosDate(1, 1, 1990), 2048) +
         LogRecord('S', "C:\\FILES\\BAR.ZIP", ' ', "     ", 1000, DosDate(1, 1, 1990), 2048) +
         LogRecord('R', "C:\\UP\\NEW.ZIP", ' ', "Fresh upload", 800, DosDate(9, 12, 1993), 3000) +
         LogRecord('S', "C:\\CDROM\\DISK2.ZIP", 'A', "     ", 700, DosDate(2, 2, 1992), 4096) +
         LogRecord('R', "C:\\UP\\ASKED.ZIP", ' ', "     ", 800, DosDate(9, 12, 1993), 5000) +
         LogRecord('S', "C:\\UP\\OLD.ZIP", ' ', "     ", 600, DosDate(3, 3, 1993), 700) +
         LogRecord('R', "C:\\UP\\BLANK.ZIP", ' ', "     ", 800, DosDate(9, 12, 1993), 1024) +
         LogRecord('S', "C:\\CDROM\\DISK2.ZIP", ' ', "     ", 700, DosDate(2, 2, 1992), 4096);
}

constexpr char kTypedDescription[] = "Typed at the prompt";
constexpr char kOldLogEntry[] = "01-Jan-94 10:00  An earlier entry\r\n";
constexpr char kEntryDate[] = "05-Mar-94 14:07  ";

// How a credit's list change stands: not made, or made in one of its forms.
// The upload described at the prompt has two: with the caller's text when
// the call listed it, with the no-description text when a later start-up
// did.
enum Made { kNotMade = 0, kMadeByTheCall = 1, kMadeWithoutTheCaller = 2 };
using Changes = std::array<int, kCallCredits>;

inline std::string Count(int base, int made) { return "[" + std::to_string(base + (made ? 1 : 0)) + "]"; }

inline std::string UploadLine(const std::string& name, const std::string& description) {
  return Fixed(name, 13) + "[0]" + Fixed(description, 42) + "\r\n";
}

// The three lists with the changes `made` and nothing else.
inline std::string FilesList(const Changes& made) {
  return "FOO.ZIP      " + Count(3, made[kFoo]) + "Nice file\r\nBAR.ZIP      " + Count(9, made[kBar]) +
         "Other file\r\n\x1a";
}
inline std::string CdromList(const Changes& made) {
  return "DISK1.ZIP    " + Count(12, made[kDisk1]) + "First disk\r\nDISK2.ZIP    " + Count(5, made[kDisk2]) +
         "Second disk\r\n";
}
inline std::string UploadList(const Changes& made) {
  std::string out = "OLD.ZIP      " + Count(1, made[kOld]) + "An older upload\r\n";
  if (made[kNew]) out += UploadLine("NEW.ZIP", "Fresh upload");
  if (made[kAsked]) out += UploadLine("ASKED.ZIP", made[kAsked] == kMadeByTheCall ? kTypedDescription : kNoDescription);
  if (made[kBlank]) out += UploadLine("BLANK.ZIP", kNoDescription);
  return out;
}

// A list of the board: the bytes each combination of the call's changes
// gives it, in each of `variants` forms that other nodes' changes may give
// it besides.
struct ListOf {
  const char* drive_path;
  std::function<std::string(const Changes&, unsigned variant)> text;
  std::vector<CallCredit> credits;
  unsigned variants = 1;
};

inline const std::vector<ListOf>& Lists() {
  static const std::vector<ListOf> lists = {
      {"FILES/FILES.BBS", [](const Changes& made, unsigned) { return FilesList(made); }, {kFoo, kBar}},
      {"CDROM/FILES.BBS", [](const Changes& made, unsigned) { return CdromList(made); }, {kDisk1, kDisk2}},
      {"UP/FILES.BBS", [](const Changes& made, unsigned) { return UploadList(made); }, {kNew, kAsked, kOld, kBlank}},
  };
  return lists;
}

// The caller's record with the first `n` credits made.
inline std::string CallerAfter(std::size_t n) {
  ExitInfoRecord r = CallerRecord(true);
  for (std::size_t k = 0; k < n; ++k) {
    const CreditOf& c = Credits()[k];
    AddCredit(r, c.upload, c.size);
  }
  return r.raw;
}

// The lines the call itself writes to SYSTEM.LOG, in order, when nothing
// stops it.
inline std::vector<std::string> CallLines() {
  std::vector<std::string> lines = {std::string(kEntryDate) + "Kestrix: JOHN DOE entered BiModem\r\n",
                                    std::string(kEntryDate) + "Kestrix: User returned from BiModem\r\n"};
  for (const CreditOf& c : Credits()) lines.push_back(std::string(kEntryDate) + c.entry + "\r\n");
  return lines;
}
constexpr std::size_t kLinesBeforeEntries = 2;

inline std::string NotCreditedLine(std::size_t credit) {
  return std::string(kEntryDate) + "Kestrix: " + Credits()[credit].named +
         " of a call cut short not credited to JOHN DOE\r\n";
}
// The names a kept log may have here: the first free one, and the next.
constexpr std::array<const char*, 2> kKeptNames = {"KESTRIX.IC0", "KESTRIX.IC1"};
inline std::string KeptLine(const std::string& dos_node, const std::string& name) {
  return std::string(kEntryDate) + "Kestrix: Transfer log of a call cut short kept as " + dos_node + name + "\r\n";
}
constexpr char kNotUpdated[] = "Kestrix: list not updated: ";
// The caller's line and the sysop's when no journal can be begun.
constexpr char kNoTransfersTold[] = "The board cannot take transfers now.";
constexpr char kNoTransfers[] = "Kestrix: No transfers: the crediting journal cannot be begun: ";

// The tree the call starts on.
inline void WriteCallTree(const MemoryDrive& drive) {
  CallFiles files = GoodCallFiles();
  files.bytes.erase("SBBS/KESTRIX.ICL");
  files["FILES/FILES.BBS"] = FilesList({});
  files["CDROM/FILES.BBS"] = CdromList({});
  files["UP/FILES.BBS"] = UploadList({});
  files["SBBS/SYSTEM.LOG"] = kOldLogEntry;
  for (const auto& [name, bytes] : files.bytes) drive.Write(name, bytes);
  drive.MakeDir("SYSOP");
  drive.Write("SBBS/BIMODEM", "#!/bin/sh\nexit 0\n");
  drive.SetMode("SBBS/BIMODEM", 0755);
}

// The line of a door that may be killed or fail: the caller answers each
// prompt when it comes, whichever others a failure left out; and once the
// world has stopped for the door's files, its caller is gone too, so what
// runs on in the test ends soon.
class KillableLine : public FakeFossil {
 public:
  const MemoryFileSystem* files = nullptr;

  // Sends `reply` once `prompt` has been sent, whatever came before it;
  // with `after`, once it has been sent after that.
  void Answer(std::string prompt, std::string reply, std::string after = {}) {
    prompts_.push_back({std::move(prompt), std::move(reply), std::move(after)});
  }

  FossilAnswer Call(const FossilRequest& request) override {
    if (files && files->Killed()) carrier = false;
    FossilAnswer answer = FakeFossil::Call(request);
    for (Prompt& p : prompts_) {
      const std::size_t from = p.after.empty() ? 0 : sent.find(p.after);
      if (!p.answered && from != std::string::npos && sent.find(p.prompt, from) != std::string::npos) {
        p.answered = true;
        Receive(p.reply);
      }
    }
    return answer;
  }

 private:
  struct Prompt {
    std::string prompt, reply, after;
    bool answered = false;
  };
  std::vector<Prompt> prompts_;
};

// The DOS path of a node's folder on the drive ("SBBS/NODE1").
inline std::string DosFolder(const std::string& node) {
  std::string dos = "C:\\" + node + "\\";
  for (char& c : dos)
    if (c == '/') c = '\\';
  return dos;
}

// The call over fakes: the caller chooses a transfer, describes the first
// upload that brings no description, presses Enter at the second and a key
// at the end; the fake child leaves the log.
struct WholeCall : BasicFakePlatform<KillableLine, MemoryDrive> {
  explicit WholeCall(std::string tail = {}) : WholeCall(MemoryDrive(), "SBBS", WholeCallLog(), std::move(tail)) {
    WriteCallTree(drive);
  }
  // A call of the node whose folder is `node` on a board a test made; its
  // transfer program leaves `log`.
  WholeCall(MemoryDrive&& board, const std::string& node, std::string log, std::string tail = {})
      : BasicFakePlatform<KillableLine, MemoryDrive>(
            std::move(board), {{"KESTRIX_INACTIVITY_MINUTES", "0"}, {"SBBS", DosFolder(node)}}, std::move(tail)) {
    fossil.files = &drive.Files();
    fossil.Answer(kMenuPrompt, "1");
    fossil.Answer(std::string(kDescribePrompt) + "ASKED.ZIP", std::string(kTypedDescription) + "\r");
    fossil.Answer(std::string(kDescribePrompt) + "BLANK.ZIP", "\r");
    // Told that the board cannot take transfers, the caller leaves: the key
    // that ends the wait is the menu's next choice.
    fossil.Answer(kAnyKeyPrompt, "4", kNoTransfersTold);
    fossil.Answer(kAnyKeyPrompt, "x");
    child.on_run = [this, node, log = std::move(log)](const ChildCommand&) {
      changes_at_child = drive.Files().Changes();
      drive.Write(node + "/KESTRIX.ICL", log);
      if (after_child) after_child();
      return 0;
    };
  }

  // True when the door ended as a call ends; false after a run-time error,
  // which is kept.
  bool Run() {
    try {
      RunDoor(platform);
      return true;
    } catch (const RuntimeError& e) {
      error = e.what();
      return false;
    }
  }

  long changes_at_child = -1;  // the door's changes before the transfer program ran
  std::function<void()> after_child;
  std::string error;
};

// The bytes of every file on a drive.
inline std::int64_t TotalBytes(const MemoryDrive& drive) {
  std::int64_t total = 0;
  for (const auto& [name, bytes] : drive.FilesBelow()) total += static_cast<std::int64_t>(bytes.size());
  return total;
}

// A later call's start-up, and its closing, on what a door left.
struct NextStartUp : BasicFakeCall<FakeFossil, MemoryDrive> {
  explicit NextStartUp(std::unique_ptr<MemoryFileSystem> left, std::string tail = {},
                       const std::string& node = "SBBS")
      : BasicFakeCall<FakeFossil, MemoryDrive>(MemoryDrive(std::move(left)), {{"SBBS", DosFolder(node)}},
                                               std::move(tail)) {}

  // False after a run-time error, which is kept.
  bool Run() {
    try {
      if (!StartUp(ctx)) throw std::logic_error("no driver");
      CloseCall(ctx);
      return true;
    } catch (const RuntimeError& e) {
      error = e.what();
      return false;
    }
  }
  std::string error;
};

// What the files of a tree say of the call.
struct Books {
  Changes made{};                         // each credit's list change, as the lists show it
  std::vector<std::string> torn;          // lists that are none of the forms the changes give
  int given = -1;                         // credits in the caller's record; -1: none of the states
  std::size_t call_lines = 0;             // the call's own lines, a first part of CallLines()
  std::set<std::string> not_updated;      // DOS paths of the lists named as not updated
  std::vector<std::size_t> not_credited;  // credits named as not given, in order
  std::vector<std::string> kept;          // the names the log is said to be kept under
  std::vector<std::string> stray;         // lines of SYSTEM.LOG out of place, or torn
  std::vector<std::string> left;          // files that should not be there
  std::vector<std::string> kept_files;    // the kept copies of the log

  std::size_t Entries() const { return call_lines > kLinesBeforeEntries ? call_lines - kLinesBeforeEntries : 0; }
};

// Every combination of the forms of a list's changes, until one gives the
// list's bytes.
inline bool MatchList(const ListOf& list, const std::string& bytes, Changes& made, std::size_t i = 0) {
  if (i == list.credits.size()) {
    for (unsigned variant = 0; variant < list.variants; ++variant)
      if (list.text(made, variant) == bytes) return true;
    return false;
  }
  const CallCredit c = list.credits[i];
  const int forms = c == kAsked ? 3 : 2;
  for (int form = 0; form < forms; ++form) {
    made[c] = form;
    if (MatchList(list, bytes, made, i + 1)) return true;
  }
  made[c] = kNotMade;
  return false;
}

// Whose books ReadBooks reads: the node of the call, the lists, and the
// lines other nodes wrote to the shared SYSTEM.LOG, each block there once.
struct BooksOf {
  std::string node = "SBBS";  // the node's folder on the drive
  std::string system_log = "SBBS/SYSTEM.LOG";
  const std::vector<ListOf>* lists = &Lists();
  std::vector<std::string> other_nodes;
};

inline Books ReadBooks(const Drive& drive, const BooksOf& of = {}) {
  Books b;
  for (const ListOf& list : *of.lists) {
    const std::string bytes = drive.Exists(list.drive_path) ? drive.Read(list.drive_path) : "(missing)";
    if (!MatchList(list, bytes, b.made)) b.torn.push_back(std::string(list.drive_path) + ":\n" + bytes);
  }
  const std::string caller = drive.Read(of.node + "/EXITINFO.BBS");
  for (std::size_t n = 0; n <= kCallCredits && b.given < 0; ++n)
    if (caller == CallerAfter(n)) b.given = static_cast<int>(n);

  std::string log = drive.Exists(of.system_log) ? drive.Read(of.system_log) : "";
  for (const std::string& block : of.other_nodes) {
    const std::size_t at = log.find(block);
    if (at == std::string::npos || log.find(block, at + 1) != std::string::npos)
      b.stray.push_back("(another node's lines, not there once)");
    else
      log.erase(at, block.size());
  }
  const std::vector<std::string> call = CallLines();
  if (log.compare(0, std::string(kOldLogEntry).size(), kOldLogEntry) != 0) b.stray.push_back("(the old entry)");
  enum { kCall, kNotCredited, kKept } phase = kCall;
  for (std::size_t at = std::string(kOldLogEntry).size(); at < log.size();) {
    const std::size_t end = log.find("\r\n", at);
    if (end == std::string::npos) {
      b.stray.push_back("torn: " + log.substr(at));
      break;
    }
    const std::string line = log.substr(at, end + 2 - at);
    at = end + 2;
    if (line.starts_with(std::string(kEntryDate) + kNotUpdated)) {
      bool named = false;
      for (const ListOf& list : *of.lists) {
        const std::string dos = Credits()[list.credits[0]].dos_list;
        if (line.ends_with("; DOS path: " + dos + "\r\n")) {
          b.not_updated.insert(dos);
          named = true;
        }
      }
      if (!named) b.stray.push_back(line);
      continue;
    }
    if (phase == kCall && b.call_lines == 0 && line.starts_with(std::string(kEntryDate) + kNoTransfers)) continue;
    if (phase == kCall && b.call_lines < call.size() && line == call[b.call_lines]) {
      ++b.call_lines;
      continue;
    }
    bool found = false;
    for (std::size_t c = 0; c < kCallCredits && phase != kKept; ++c)
      if (line == NotCreditedLine(c)) {
        b.not_credited.push_back(c);
        phase = kNotCredited;
        found = true;
      }
    for (const char* name : kKeptNames)
      if (!found && line == KeptLine(DosFolder(of.node), name)) {
        b.kept.push_back(name);
        phase = kKept;
        found = true;
      }
    if (!found) b.stray.push_back(line);
  }

  for (const char* name : {"/KESTRIX.ICL", "/KESTRIX.ICJ", "/KESTRIX.IC2"})
    if (drive.Exists(of.node + name)) b.left.push_back(of.node + name);
  for (const auto& [name, bytes] : drive.FilesBelow())
    if (name.ends_with(".new")) b.left.push_back(name);
  for (const char* name : kKeptNames) {
    const std::string path = of.node + "/" + name;
    if (!drive.Exists(path)) continue;
    if (drive.Read(path) == WholeCallLog())
      b.kept_files.push_back(name);
    else
      b.left.push_back(path + " (not the log)");
  }
  return b;
}

inline std::string Describe(const Books& b) {
  std::string out = "made:";
  for (int m : b.made) out += " " + std::to_string(m);
  out += "; given " + std::to_string(b.given) + "; call lines " + std::to_string(b.call_lines) + "; not credited:";
  for (std::size_t c : b.not_credited) out += " " + std::to_string(c);
  for (const std::string& name : b.kept) out += "; said kept as " + name;
  for (const std::string& name : b.kept_files) out += "; kept as " + name;
  for (const std::string& list : b.not_updated) out += "; not updated " + list;
  for (const std::string& t : b.torn) out += "\ntorn list " + t;
  for (const std::string& s : b.stray) out += "\nstray line " + s;
  for (const std::string& l : b.left) out += "\nleft " + l;
  return out;
}

// Every file whole: each list one of the forms of its changes, the caller's
// record one of its states, every line of SYSTEM.LOG a whole one in its
// place.
inline void ExpectWhole(const Books& b, const std::string& label) {
  EXPECT_TRUE(b.torn.empty()) << label << ": " << Describe(b);
  EXPECT_GE(b.given, 0) << label << ": EXITINFO.BBS torn; " << Describe(b);
  EXPECT_TRUE(b.stray.empty()) << label << ": " << Describe(b);
}

struct Finished {
  bool log_ran = true;   // the transfer program left its log before the door stopped
  bool counts = true;    // download counts are raised (no "/N")
  bool all_made = true;  // no list may be passed over
};

// The books once a start-up has finished what a call left.
inline void ExpectFinished(const Books& b, const Finished& f, const std::string& label) {
  ExpectWhole(b, label);
  EXPECT_TRUE(b.left.empty()) << label << ": " << Describe(b);
  if (b.given < 0 || !b.torn.empty()) return;
  const auto given = static_cast<std::size_t>(b.given);
  if (!f.log_ran) {
    EXPECT_EQ(b.made, Changes{}) << label << ": " << Describe(b);
    EXPECT_EQ(given, 0u) << label;
    EXPECT_LE(b.call_lines, 1u) << label << ": " << Describe(b);
    EXPECT_TRUE(b.not_credited.empty() && b.kept.empty() && b.kept_files.empty()) << label << ": " << Describe(b);
    return;
  }
  EXPECT_GE(b.call_lines, 1u) << label << ": " << Describe(b);
  // The entry of the credit being given when the door stopped may stand.
  EXPECT_TRUE(b.Entries() == given || b.Entries() == given + 1) << label << ": " << Describe(b);
  for (std::size_t c = 0; c < kCallCredits; ++c) {
    const bool count = !Credits()[c].upload;
    if (count && !f.counts) {
      EXPECT_EQ(b.made[c], kNotMade) << label << ": credit " << c << " counted under /N; " << Describe(b);
    } else if (b.made[c] == kNotMade) {
      EXPECT_TRUE(!f.all_made && b.not_updated.count(Credits()[c].dos_list))
          << label << ": credit " << c << " neither made nor its list named; " << Describe(b);
    }
  }
  if (f.all_made) {
    EXPECT_TRUE(b.not_updated.empty()) << label << ": " << Describe(b);
  }
  // The call lists what the caller typed; only a start-up lists the upload
  // without, and only for a credit the caller did not get.
  if (b.made[kAsked] == kMadeWithoutTheCaller) {
    EXPECT_LE(given, static_cast<std::size_t>(kAsked)) << label << ": " << Describe(b);
  }
  // The log is kept once, under the first free name, and said so once;
  // each credit its caller did not get named once, in order.
  const bool kept = !b.kept_files.empty();
  EXPECT_TRUE(b.kept_files.empty() || b.kept_files == std::vector<std::string>{kKeptNames[0]})
      << label << ": " << Describe(b);
  EXPECT_EQ(b.kept, b.kept_files) << label << ": " << Describe(b);
  std::vector<std::size_t> not_given;
  if (kept)
    for (std::size_t c = given; c < kCallCredits; ++c) not_given.push_back(c);
  EXPECT_EQ(b.not_credited, not_given) << label << ": " << Describe(b);
  if (!kept) {
    EXPECT_EQ(given, static_cast<std::size_t>(kCallCredits)) << label << ": " << Describe(b);
    EXPECT_EQ(b.call_lines, CallLines().size()) << label << ": " << Describe(b);
  }
}

}  // namespace kx::test
