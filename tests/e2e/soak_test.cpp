// Many whole calls at once on a board of eight nodes, each started through
// the node launcher, with real sz and rz on the callers' side: downloads,
// uploads, hang-ups at chosen moments and a caller on a busy node. Every
// count the board keeps is then checked against what the callers received.
// KESTRIX_SOAK_CALLS sets the calls per caller (5 unless set).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <random>
#include <regex>
#include <thread>

#include "hostdata/records.h"
#include "platform/bytes.h"
#include "tests/e2e/e2e_support.h"

namespace kx::e2e {
namespace {

// Eight threads play callers at once, one SoakCaller to a node, on one shared Board. A call
// restores the node's EXITINFO.BBS, launches a door, goes through the dialogue with rz and sz, and
// then compares the record with the credits it earned. Callers share the Board by const reference
// and write to a Tally of their own, so the shown code takes no lock. The tallies may be read only
// after the threads are joined. The test then holds their sums against the FILES.BBS lists, the
// stored uploads and SYSTEM.LOG, and reports the gathered mismatches from the main thread.
constexpr int kNodes = 8;
constexpr char kMenuPrompt[] = "Please enter your selection (1-4): ";
constexpr char kRequestPrompt[] = "Please select file(s) to download (blank line to terminate):";
constexpr char kAnyKey[] = "Press any key to continue ...";
constexpr char kDescription[] = "Notes from the caller";
constexpr std::size_t kUploadSize = 3072;  // 3 kilobytes exactly

// The moments stand in the order a call reaches them, after Whole, which lets the door close the
// line itself.
enum class Ending { Whole, HangUpAtTheMenu, HangUpAfterTheDownload, HangUpAtTheDescription };

struct Download {
  std::string name;  // as the request list stores it
  std::string area;  // the folder below FILES
  // Added as it stands to the expected download counters, so it must equal the kilobytes the door
  // credits for the file.
  std::size_t kb;
};
// The position in this table is also the index into Tally::downloads and the test's base counts: 0
// for TOOLS.ZIP, 1 for MAZE.ZIP.
const Download kDownloads[] = {{"TOOLS.ZIP", "UTILS", 48}, {"MAZE.ZIP", "GAMES", 12}};

// What one caller received and left, call after call.
struct Tally {
  // Counted as soon as the door is launched, so a call that fails before the menu is in it too.
  int calls = 0;
  int downloads[2] = {0, 0};
  std::vector<std::pair<std::string, std::string>> uploads;  // stored name, description
  long long bytes = 0;
  int hang_ups = 0;
  // Kept as text while the threads run and turned into test failures after the join.
  std::vector<std::string> mismatches;
};

// Text without a leading number makes atoi give 0, which falls back to 5 just as an unset, zero or
// negative value does.
int CallsPerCaller() {
  const char* text = std::getenv("KESTRIX_SOAK_CALLS");
  const int n = text ? std::atoi(text) : 0;
  return n > 0 ? n : 5;
}

class Board {
 public:
  Board() : tree_(kNodes) {
    // The records are saved before a door can change them. Call both restores a node from this
    // copy and computes the expected record from it.
    for (int n = 1; n <= kNodes; ++n) exit_info_[n] = tree_.Read(Node(n) + "/EXITINFO.BBS");
  }
  const SampleTree& Tree() const { return tree_; }
  std::string Node(int n) const { return "SBBS/NODE" + std::to_string(n); }
  const std::string& ExitInfo(int n) const { return exit_info_.at(n); }

  // Builds the spawn without starting it. The name picks the output files, so two processes
  // running at the same time need different names.
  Spawn Launch(int node, const CallerLine& line, const std::string& name) const {
    Spawn s;
    s.argv = {Bin("kestrix-node"), tree_ / Node(node), "--", Bin("kestrix")};
    s.env = tree_.Env();
    s.cwd = tree_.Scratch() / "run";
    s.out_path = tree_.Scratch() / (name + ".out");
    s.err_path = tree_.Scratch() / (name + ".err");
    line.Prepare(s);
    return s;
  }

 private:
  SampleTree tree_;
  std::map<int, std::string> exit_info_;
};

class SoakCaller {
 public:
  // The seed is fixed per node, so a rerun draws the same endings and files; only the interleaving
  // of the threads varies.
  SoakCaller(const Board& board, int node, unsigned seed)
      : board_(board), node_(node), random_(seed), dir_(board.Tree().Scratch() / ("caller" + std::to_string(node))) {
    fs::create_directories(dir_ + "/in");
    fs::create_directories(dir_ + "/out");
  }

  Tally& Result() { return tally_; }

  // Plays one call from launch to the check of its record. A failure that returns early leaves
  // this call's transfers out of the tally, so the totals compared at the end can differ as well.
  void Call(int number, const std::function<void()>& at_the_menu) {
    // One call in six ends at each moment of hanging up.
    const int roll = std::uniform_int_distribution<int>(0, 5)(random_);
    // Rolls 3, 4 and 5 give a whole call, which makes about half of them run to the end.
    const Ending ending = roll == 0   ? Ending::HangUpAtTheMenu
                          : roll == 1 ? Ending::HangUpAfterTheDownload
                          : roll == 2 ? Ending::HangUpAtTheDescription
                                      : Ending::Whole;
    const int which = std::uniform_int_distribution<int>(0, 1)(random_);
    const Download& download = kDownloads[which];
    // Node and call number make the name unique, N3C2.TXT for node 3's second call. Uploads from
    // all nodes go into one folder and one list, where a name must appear once.
    const std::string upload = "N" + std::to_string(node_) + "C" + std::to_string(number) + ".TXT";
    const std::string label = "node " + std::to_string(node_) + " call " + std::to_string(number) + ": ";
    std::string upload_bytes(kUploadSize, '\0');
    // Stepping by 7, an odd number, runs through all 256 byte values in every 256 bytes, control
    // bytes included. For node 3, call 2, the file starts with 5, 12, 19.
    for (std::size_t i = 0; i < kUploadSize; ++i) upload_bytes[i] = static_cast<char>((i * 7 + node_ + number) & 0xFF);
    test::WriteFile(dir_ + "/out/" + upload, upload_bytes);
    // The BBS writes the caller's record afresh for every call.
    board_.Tree().Write(board_.Node(node_) + "/EXITINFO.BBS", board_.ExitInfo(node_));

    CallerLine line(LineUse::Listen, dir_);
    Caller caller;
    Process door(board_.Launch(node_, line, "node" + std::to_string(node_)));
    ++tally_.calls;
    // Records the mismatch with at most the last 300 bytes received. It does not end the call by
    // itself: the caller of fail chooses between returning and going on.
    auto fail = [&](const std::string& what) {
      const std::string& got = caller.Received();
      tally_.mismatches.push_back(label + what + "; the last bytes: " +
                                  Caller::Printable(got.substr(got.size() > 300 ? got.size() - 300 : 0)));
    };
    if (!line.Connect(caller) || !caller.Expect(kMenuPrompt)) return fail("no menu");
    // The menu has been seen, so this call holds the node while the hook runs; the call stands
    // still until the hook returns.
    if (at_the_menu) at_the_menu();
    caller.Send("3");
    // One name is entered, then a blank line, which closes the list and brings the menu back.
    if (!caller.Expect(kRequestPrompt) || !caller.Expect("\x10 ") || !caller.Expect("m") ||
        !caller.Type(download.name) || !caller.Key('\r') || !caller.Expect("\x10 ") || !caller.Expect("m") ||
        !caller.Key('\r') || !caller.Expect(kMenuPrompt))
      return fail("the request went wrong");

    // These stay 0 for a hang-up at the menu, so the record must then come back without credits.
    int uploads = 0, downloads = 0;
    std::string description = kDescription;
    if (ending == Ending::HangUpAtTheMenu) {
      ++tally_.hang_ups;
      line.HangUp();
    } else {
      if (!caller.Key('1') || !caller.Expect("Start BiModem on your end NOW!") || !caller.Expect("by ZMODEM.\r\n"))
        return fail("no transfer");
      const std::string err = dir_ + "/programs.err";
      if (RunOnLine({"rz", "-b"}, dir_ + "/in", caller, false, err) != 0) return fail("rz failed");
      const std::string got = ReadFile(dir_ + "/in/" + download.name);
      // A difference is noted but the call goes on, since the door has still made a transfer that
      // it must count.
      if (got != board_.Tree().Read("FILES/" + download.area + "/" + download.name)) fail("the download differs");
      // Removed so that a later call for the same file reads its own download and not this one.
      fs::remove(dir_ + "/in/" + download.name);
      downloads = 1;
      tally_.bytes += static_cast<long long>(got.size());
      if (ending == Ending::HangUpAfterTheDownload) {
        ++tally_.hang_ups;
        line.HangUp();
      } else {
        if (RunOnLine({"sz", "-b", upload}, dir_ + "/out", caller, false, err) != 0) return fail("sz failed");
        uploads = 1;
        tally_.bytes += static_cast<long long>(kUploadSize);
        // The prompt pads the name to 13 places: N3C2.TXT is followed by five spaces and then the
        // colon.
        if (!caller.Expect("Please describe " + Fixed(upload, 13) + ": ")) return fail("no description prompt");
        if (ending == Ending::HangUpAtTheDescription) {
          // Typed without Enter before the line drops. The list is still expected to hold this
          // part of the description.
          description = "Half";
          if (!caller.Type(description)) return fail("no echo");
          ++tally_.hang_ups;
          line.HangUp();
        } else {
          if (!caller.Type(description) || !caller.Key('\r') || !caller.Expect(kAnyKey)) return fail("no report");
          caller.Send("x");
          if (!caller.ReadToEnd()) return fail("the line stayed open");
        }
      }
    }
    // Hung-up calls come here too and must also end with 0. Waiting first means the door has
    // finished with the record before it is read below.
    if (door.Wait() != 0) fail("the door did not end with status 0");
    tally_.downloads[which] += downloads;
    if (uploads) tally_.uploads.emplace_back(upload, description);

    // Starting from the saved record is right because the file was restored before the call, so
    // credits from earlier calls do not add up.
    ExitInfoRecord expected{board_.ExitInfo(node_)};
    auto add = [&](std::size_t offset, int by) {
      expected.SetCounter(offset, static_cast<std::int16_t>(expected.Counter(offset) + by));
    };
    add(ExitInfoRecord::kUploads, uploads);
    // An upload is 3072 bytes, hence 3 kilobytes.
    add(ExitInfoRecord::kUploadKb, 3 * uploads);
    add(ExitInfoRecord::kDownloads, downloads);
    add(ExitInfoRecord::kDownloadKb, static_cast<int>(download.kb) * downloads);
    add(ExitInfoRecord::kTodayDownloadKb, static_cast<int>(download.kb) * downloads);
    // The whole record is compared, so a change outside the five counters fails as well.
    if (board_.Tree().Read(board_.Node(node_) + "/EXITINFO.BBS") != expected.raw) fail("EXITINFO.BBS credits differ");
  }

 private:
  const Board& board_;
  int node_;
  std::mt19937 random_;
  std::string dir_;
  Tally tally_;
};

// The download count of `name` in a FILES.BBS list: its [n], 0 without one.
int CountIn(const std::string& list, const std::string& name) {
  const std::size_t at = list.find(Fixed(name, 13));
  // Minus one tells an unlisted file from one listed without a count.
  if (at == std::string::npos) return -1;
  std::smatch m;
  // The count starts right after the name's 13 places: "TOOLS.ZIP    [4]Handy" leaves "[4]Handy",
  // which gives 4.
  const std::string rest = list.substr(at + 13, 8);
  return std::regex_search(rest, m, std::regex("^\\[([0-9]+)\\]")) ? std::stoi(m[1]) : 0;
}

TEST(Soak, EightCallersAtOnceLoseAndDoubleNothing) {
  if (OnPath("sz").empty() || OnPath("rz").empty()) GTEST_SKIP() << "lrzsz is not installed";
  Board board;
  const std::string tools_before = board.Tree().Read("FILES/UTILS/FILES.BBS");
  const std::string maze_before = board.Tree().Read("FILES/GAMES/FILES.BBS");
  const std::string uploads_before = board.Tree().Read("FILES/UPLOADS/FILES.BBS");
  // Taken before the threads start, because the calls raise these counts.
  const int base[2] = {CountIn(tools_before, "TOOLS.ZIP"), CountIn(maze_before, "MAZE.ZIP")};
  const int calls = CallsPerCaller();

  std::vector<std::unique_ptr<SoakCaller>> callers;
  for (int n = 1; n <= kNodes; ++n) callers.push_back(std::make_unique<SoakCaller>(board, n, 1000u + n));
  // Written on node 1's thread and read after the join. It stays -1 if the second call was not
  // tried or gave no status.
  int busy_status = -1;
  std::string busy_line;
  // While node 1's first caller sits at the menu, another call arrives for node 1.
  auto try_node_one = [&] {
    // Nobody connects to this line: the launcher is expected to turn the call away and end on its
    // own.
    CallerLine line(LineUse::Listen, board.Tree().Scratch().Str());
    Process p(board.Launch(1, line, "busy"));
    busy_status = p.Wait().value_or(-1);
    busy_line = ReadFile(board.Tree().Scratch() / "busy.out");
  };
  std::vector<std::thread> threads;
  for (int n = 0; n < kNodes; ++n) {
    threads.emplace_back([&, n] {
      // A node's calls follow one another in its thread, and just the first on node 1 (n is 0)
      // gets the hook.
      for (int c = 1; c <= calls; ++c)
        callers[n]->Call(c, n == 0 && c == 1 ? std::function<void()>(try_node_one) : nullptr);
    });
  }
  for (auto& t : threads) t.join();

  int total_calls = 0, hang_ups = 0, downloads[2] = {0, 0};
  long long bytes = 0;
  std::vector<std::string> mismatches;
  std::vector<std::pair<std::string, std::string>> uploads;
  for (auto& c : callers) {
    Tally& t = c->Result();
    total_calls += t.calls;
    hang_ups += t.hang_ups;
    bytes += t.bytes;
    for (int k = 0; k < 2; ++k) downloads[k] += t.downloads[k];
    uploads.insert(uploads.end(), t.uploads.begin(), t.uploads.end());
    mismatches.insert(mismatches.end(), t.mismatches.begin(), t.mismatches.end());
  }
  auto expect = [&](bool ok, const std::string& what) {
    if (!ok) mismatches.push_back(what);
  };
  expect(busy_status == 1, "the busy node's launcher ended with " + std::to_string(busy_status));
  expect(busy_line == "All nodes are busy. Please call again later.\r\n", "the busy line was " + busy_line);

  const std::string tools = board.Tree().Read("FILES/UTILS/FILES.BBS");
  const std::string maze = board.Tree().Read("FILES/GAMES/FILES.BBS");
  // With 3 counted before and 20 downloads tallied, the list must read 23; less means a lost
  // update, more a doubled one.
  expect(CountIn(tools, "TOOLS.ZIP") == base[0] + downloads[0],
         "TOOLS.ZIP counted " + std::to_string(CountIn(tools, "TOOLS.ZIP")) + ", sent " + std::to_string(downloads[0]));
  expect(CountIn(maze, "MAZE.ZIP") == base[1] + downloads[1],
         "MAZE.ZIP counted " + std::to_string(CountIn(maze, "MAZE.ZIP")) + ", sent " + std::to_string(downloads[1]));

  const std::string list = board.Tree().Read("FILES/UPLOADS/FILES.BBS");
  for (const auto& [name, description] : uploads) {
    const std::string line = Fixed(name, 13) + "[0]" + Fixed(description, 42) + "\r\n";
    const std::size_t at = list.find(line);
    // The second search starts one byte after the first match, so a duplicate line is found.
    expect(at != std::string::npos && list.find(line, at + 1) == std::string::npos, name + " is not listed once");
    expect(board.Tree().Exists("FILES/UPLOADS/" + name), name + " was not stored");
  }
  auto lines = [](const std::string& text) { return std::count(text.begin(), text.end(), '\n'); };
  // Comparing the growth in lines also catches entries that belong to no tallied upload.
  expect(lines(list) == lines(uploads_before) + static_cast<long>(uploads.size()),
         "the upload list grew by " + std::to_string(lines(list) - lines(uploads_before)) + " lines");

  // Whole dated lines only, and one Download-B or Upload-B entry per transfer.
  int logged_downloads = 0, logged_uploads = 0;
  for (const std::string& entry : board.Tree().LogEntries()) {
    // The comparison adds 1 or 0; an entry with other text in front of these words is not counted.
    logged_downloads += entry.starts_with("Download-B ");
    logged_uploads += entry.starts_with("Upload-B ");
  }
  expect(logged_downloads == downloads[0] + downloads[1],
         "SYSTEM.LOG holds " + std::to_string(logged_downloads) + " downloads");
  expect(logged_uploads == static_cast<int>(uploads.size()),
         "SYSTEM.LOG holds " + std::to_string(logged_uploads) + " uploads");

  // The extra one is the call to the busy node, which no tally holds.
  std::cout << "soak: " << total_calls + 1 << " calls (" << total_calls << " on " << kNodes
            << " nodes, 1 on a busy node), "
            << downloads[0] + downloads[1] + uploads.size() << " transfers, " << bytes << " bytes, " << hang_ups
            << " hang-ups injected, " << mismatches.size() << " mismatches\n";
  for (const auto& m : mismatches) ADD_FAILURE() << m;
}

}  // namespace
}  // namespace kx::e2e
