// A board of four nodes as its sysop runs it: who is on and what each call
// is doing (kestrix-node --list, and --watch in a terminal), and calls the
// sysop ends, by kestrix-node --stop or SIGTERM to the door, at the menu, at
// a description prompt and in the middle of a 20 MB transfer with real sz
// and rz. Each ended call tells its caller, ends with status 0, credits
// what was done once and logs the file cut off, and leaves its node free.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "hostdata/node_status.h"
#include "hostdata/records.h"
#include "platform/bytes.h"
#include "tests/e2e/paced_line.h"
#include "tests/e2e/tmux.h"

namespace kx::e2e {
namespace {

// A door started through the launcher serves a Caller over a PacedLine while the tests watch or
// end the same call from the sysop's side. Board builds the tree and starts the processes; a test
// then connects the line, waits for the menu and moves the call on with Request and StartTransfer.
// CallersProgram runs rz or sz on a thread, which leaves the test free to poll the node's status
// record and act in mid-transfer. One test checks the list, two the watch and its terminal, and
// the parameterised one what a stopped call leaves in records, lists, log and folders.
constexpr char kMenuPrompt[] = "Please enter your selection (1-4): ";
constexpr char kRequestPrompt[] = "Please select file(s) to download (blank line to terminate):";
constexpr char kTold[] = "The sysop has ended the call.";
// The expected texts below spell this out as 20971520, and as 21020672 together with the 49152
// bytes of TOOLS.ZIP. A new size means changing them too.
constexpr std::int64_t kBigSize = 20 * 1024 * 1024;
// Just short of 3 kilobytes, so a credit rounded down to 2 would show.
constexpr std::size_t kNotesSize = 3000;
// A megabyte a second: the 20 MB file is on the line for twenty seconds.
constexpr std::size_t kPace = 1024 * 1024;

// The same length and seed give the same bytes, so a test can make the expected content again
// instead of keeping a copy.
std::string Bytes(std::size_t n, unsigned seed) {
  std::string out(n, '\0');
  unsigned state = seed;
  for (char& c : out) {
    state = state * 1103515245u + 12345u;
    // The middle bits are taken because the low bits of such a generator repeat quickly: the
    // lowest one merely alternates between 0 and 1.
    c = static_cast<char>(state >> 16);
  }
  return out;
}

// The sample board with a 20 MB file in the utilities, callers allowed to
// take it, and each caller's files to send.
class Board {
 public:
  explicit Board(int nodes) : tree_(nodes) {
    tree_.Write("FILES/UTILS/BIG.ZIP", Bytes(kBigSize, 1));
    // The new row follows the list's form: the name padded to 13 places, then the count in
    // brackets, then the description.
    tree_.Write("FILES/UTILS/FILES.BBS", tree_.Read("FILES/UTILS/FILES.BBS") + "BIG.ZIP      [0]Twenty megabytes\r\n");
    for (int n = 1; n <= nodes; ++n) {
      ExitInfoRecord caller{tree_.Read(Node(n) + "/EXITINFO.BBS")};
      // TOOLS.ZIP and BIG.ZIP together need 48 + 20480 = 20528 kilobytes. 30000 covers that and
      // still fits a signed 16-bit counter, whose top is 32767.
      caller.SetCounter(ExitInfoRecord::kDownloadLimitKb, 30000);
      tree_.Write(Node(n) + "/EXITINFO.BBS", caller.raw);
      // No folder is made for "err", as the tests use that path as the file for the programs'
      // error output.
      for (const char* d : {"in", "out"}) fs::create_directories(CallerDir(n, d));
      test::WriteFile(CallerDir(n, "out") + "/notes.txt", Bytes(kNotesSize, 2));
      test::WriteFile(CallerDir(n, "out") + "/big.dat", Bytes(kBigSize, 3));
    }
  }

  const SampleTree& Tree() const { return tree_; }
  std::string Node(int n) const { return "SBBS/NODE" + std::to_string(n); }
  // The node's path on the host, for handing to programs; Node gives the path within the tree, as
  // Read and Write take it.
  std::string Folder(int n) const { return tree_ / Node(n); }
  std::string CallerDir(int n, const std::string& which) const {
    return tree_.Scratch() / ("caller" + std::to_string(n) + "-" + which);
  }
  std::string Errors(int n) const { return ReadFile(tree_.Scratch() / ("door" + std::to_string(n) + ".err")); }

  // The node's call as a board's service starts it: the launcher on the
  // node's folder, the door run in its place.
  std::unique_ptr<Process> StartDoor(int n, const PacedLine& line) const {
    // Returns with the process started but perhaps not yet listening; PacedLine::Connect does that
    // waiting. The line must be prepared here, since the door learns its port from the
    // environment.
    Spawn s;
    s.argv = {Bin("kestrix-node"), Folder(n), "--", Bin("kestrix")};
    s.env = tree_.Env();
    s.cwd = tree_.Scratch() / "run";
    s.out_path = tree_.Scratch() / ("door" + std::to_string(n) + ".out");
    s.err_path = tree_.Scratch() / ("door" + std::to_string(n) + ".err");
    line.Prepare(s);
    return std::make_unique<Process>(s);
  }

  NodeStatusRecord Status(int n) const {
    // Reads the file anew at each call, so it can be polled from WaitFor while the door runs.
    return NodeStatusRecord::Decode(ReadFile(Folder(n) + "/" + NodeStatusRecord::kFileName));
  }

  struct Run {
    // Empty when the wait yields no exit status, which then fails a comparison with 0.
    std::optional<int> status;
    std::string out;
    std::string err;
  };
  // kestrix-node run by the sysop.
  Run Sysop(std::vector<std::string> args) const {
    // Blocks until the program has ended. The output files have fixed names, so two of these runs
    // must not overlap on one board.
    Spawn s;
    s.argv = {Bin("kestrix-node")};
    s.argv.insert(s.argv.end(), args.begin(), args.end());
    s.env = tree_.Env();
    s.out_path = tree_.Scratch() / "sysop.out";
    s.err_path = tree_.Scratch() / "sysop.err";
    // Removed first, so an error text read below cannot come from an earlier run.
    fs::remove(s.err_path);
    Process p(s);
    Run run;
    run.status = p.Wait();
    run.out = ReadFile(s.out_path);
    run.err = ReadFile(s.err_path);
    return run;
  }
  std::vector<std::string> Folders(int nodes) const {
    std::vector<std::string> folders;
    for (int n = 1; n <= nodes; ++n) folders.push_back(Folder(n));
    return folders;
  }

 private:
  SampleTree tree_;
};

// One row of the table, as the sysop reads it.
struct Row {
  // The defaults describe a free node, and RowOf returns them unchanged for a row that says
  // "free".
  bool busy = false;
  pid_t process = 0;
  std::string caller;
  std::string since;
  std::string doing;
};

// The table's row for `folder`; nothing when no row names it.
std::optional<Row> RowOf(const std::string& table, const std::string& folder) {
  // The caller group must end in a non-space, which leaves the column's padding out. "busy 1234
  // NODE1 CALLER1 from Springfield  12:05  menu" gives process 1234, the caller's name and town,
  // 12:05 and "menu".
  static const std::regex busy(R"(^busy +([0-9]+) +(.*[^ ]) +([0-9][0-9]:[0-9][0-9])  (.*)$)");
  std::stringstream lines(table);
  for (std::string line; std::getline(lines, line);) {
    // The space after the folder keeps a row for NODE10 from being taken for NODE1.
    if (!line.starts_with(folder + " ")) continue;
    const std::string rest = line.substr(line.find_first_not_of(' ', folder.size()));
    Row row;
    if (rest == "free") return row;
    std::smatch m;
    // A row that is neither free nor in the busy form also gives nothing, so a change in the
    // table's layout fails the tests.
    if (!std::regex_match(rest, m, busy)) return std::nullopt;
    row.busy = true;
    row.process = std::stoi(m[1]);
    row.caller = m[2];
    row.since = m[3];
    row.doing = m[4];
    return row;
  }
  return std::nullopt;
}

std::string CallerName(int n) { return "NODE" + std::to_string(n) + " CALLER" + std::to_string(n) + " from Springfield"; }

// From the menu: the caller's requests, each echoed, and back at the menu.
::testing::AssertionResult Request(Caller& caller, const std::vector<std::string>& names) {
  caller.Send("3");
  // Each step hands back its own failure, so the assertion in the test shows which wait broke the
  // dialogue.
  if (auto r = caller.Expect(kRequestPrompt); !r) return r;
  for (const std::string& name : names) {
    if (auto r = caller.Expect("\x10 "); !r) return r;
    if (auto r = caller.Expect("m"); !r) return r;
    if (auto r = caller.Type(name); !r) return r;
    if (auto r = caller.Key('\r'); !r) return r;
  }
  // An empty entry ends the list. With no names given, this is the first field and nothing is
  // requested.
  if (auto r = caller.Expect("\x10 "); !r) return r;
  if (auto r = caller.Expect("m"); !r) return r;
  if (auto r = caller.Key('\r'); !r) return r;
  return caller.Expect(kMenuPrompt);
}

::testing::AssertionResult StartTransfer(Caller& caller, const std::string& announced) {
  if (auto r = caller.Key('1'); !r) return r;
  if (auto r = caller.Expect("Start BiModem on your end NOW!"); !r) return r;
  // The announced text runs to the end of its line, so the transfer program is started after it
  // and not in the middle of it.
  return caller.Expect(announced);
}

// The caller's rz or sz, run beside the test on the caller's line.
class CallersProgram {
 public:
  // The arguments are copied into the thread, which can outlive them. The caller is held by
  // reference and must stay alive until the thread is joined.
  CallersProgram(const std::vector<std::string>& argv, const std::string& cwd, Caller& caller,
                 const std::string& err_path)
      : thread_([=, this, &caller] { status_ = RunOnLine(argv, cwd, caller, true, err_path); }) {}
  ~CallersProgram() {
    // A std::thread destroyed while still joinable ends the whole process. The join lasts as long
    // as the program runs, also when a failed assertion leaves the test early.
    if (thread_.joinable()) thread_.join();
  }
  CallersProgram(const CallersProgram&) = delete;
  CallersProgram& operator=(const CallersProgram&) = delete;

  // The status is read after the join, so it does not race with the thread; a second call returns
  // the same value.
  std::optional<int> Wait() {
    if (thread_.joinable()) thread_.join();
    return status_;
  }

 private:
  // Must stay declared before the thread: members are built in this order, and the thread may
  // write the status as soon as it starts.
  std::optional<int> status_;
  std::thread thread_;
};

// The node's record shows `file` in the middle of its transfer.
bool MidTransfer(const NodeStatusRecord& s, const std::string& file) {
  // With a negative Total there is no end to compare against, so some bytes moved are enough.
  return s.State == CallState::Transfer && s.File == file && s.Bytes > 0 && (s.Total < 0 || s.Bytes < s.Total);
}

bool HasLrzsz() { return !OnPath("sz").empty() && !OnPath("rz").empty(); }

TEST(SysopsBoard, TheListShowsEachNodesCallerAndWhatTheCallIsDoing) {
  if (!HasLrzsz()) GTEST_SKIP() << "lrzsz is not installed";
  Board board(4);
  // The elements are built in place, as a PacedLine cannot be copied. Their ports differ, so the
  // three doors do not meet.
  PacedLine lines[3] = {PacedLine(kPace), PacedLine(kPace), PacedLine(kPace)};
  Caller callers[3];
  std::unique_ptr<Process> doors[3];
  for (int i = 0; i < 3; ++i) {
    doors[i] = board.StartDoor(i + 1, lines[i]);
    ASSERT_TRUE(lines[i].Connect(callers[i]));
    ASSERT_TRUE(callers[i].Expect(kMenuPrompt));
  }
  // Node 1 stays at the menu; node 2 takes the big file; node 3 sends its
  // notes and is asked for their description; node 4 is free.
  ASSERT_TRUE(Request(callers[1], {"big.zip"}));
  ASSERT_TRUE(StartTransfer(callers[1], "Sending 1 file, 20971520 bytes, by ZMODEM.\r\n"));
  CallersProgram rz({"rz", "-b"}, board.CallerDir(2, "in"), callers[1], board.CallerDir(2, "err"));
  // This caller has requested nothing, so the door has no files to send and goes on to receive.
  ASSERT_TRUE(StartTransfer(callers[2], "No files to send.\r\n"));
  EXPECT_EQ(RunOnLine({"sz", "-b", "notes.txt"}, board.CallerDir(3, "out"), callers[2], true, board.CallerDir(3, "err")),
            0);
  ASSERT_TRUE(callers[2].Expect("Please describe NOTES.TXT    : "));
  // Polled because rz has only just started on its thread. The list must then be taken before the
  // file's twenty seconds on the line are over.
  ASSERT_TRUE(WaitFor([&] { return MidTransfer(board.Status(2), "BIG.ZIP"); }));

  const Board::Run list = board.Sysop({"--list", board.Folder(1), board.Folder(2), board.Folder(3), board.Folder(4)});
  EXPECT_EQ(list.status, 0) << list.err;
  const std::string& table = list.out;
  EXPECT_TRUE(table.starts_with("NODE ")) << table;
  for (int n = 1; n <= 3; ++n) {
    SCOPED_TRACE("node " + std::to_string(n));
    const std::optional<Row> row = RowOf(table, board.Folder(n));
    ASSERT_TRUE(row) << table;
    EXPECT_TRUE(row->busy);
    // The launcher is replaced by the door, so the process started here and the one in the table
    // have the same number.
    EXPECT_EQ(row->process, doors[n - 1]->Pid());
    EXPECT_EQ(row->caller, CallerName(n));
  }
  // The loop above has already asserted that these rows exist, so the optional may be read
  // directly.
  EXPECT_EQ(RowOf(table, board.Folder(1))->doing, "menu");
  EXPECT_EQ(RowOf(table, board.Folder(3))->doing, "description");
  const std::optional<Row> free = RowOf(table, board.Folder(4));
  ASSERT_TRUE(free) << table;
  EXPECT_FALSE(free->busy);

  std::smatch m;
  const std::string sending = RowOf(table, board.Folder(2))->doing;
  // The row must name the file, the bytes so far, the total and a speed. The checks below want a
  // count strictly between 0 and the full size.
  ASSERT_TRUE(std::regex_match(sending, m, std::regex("sending BIG\\.ZIP, ([0-9]+) of 20971520 bytes, ([0-9]+) KB/s")))
      << sending;
  EXPECT_GT(std::stoll(m[1]), 0);
  EXPECT_LT(std::stoll(m[1]), kBigSize);
  EXPECT_GT(std::stoll(m[2]), 0);

  // The sysop ends the three calls; every node is then free.
  for (int n = 1; n <= 3; ++n) {
    const Board::Run stop = board.Sysop({"--stop", board.Folder(n)});
    EXPECT_EQ(stop.status, 0) << stop.err;
    // Status 0 is wanted from the door as well as from the stopping program, even for node 2,
    // whose transfer is cut.
    EXPECT_EQ(doors[n - 1]->Wait(), 0) << board.Errors(n);
  }
  // The interrupted rz is not held to an exit status, just waited for.
  rz.Wait();
  const std::string after = board.Sysop({"--list", board.Folder(1), board.Folder(2), board.Folder(3), board.Folder(4)}).out;
  for (int n = 1; n <= 4; ++n) {
    const std::optional<Row> row = RowOf(after, board.Folder(n));
    ASSERT_TRUE(row) << after;
    EXPECT_FALSE(row->busy) << after;
  }
}

// The row of `folder` on the watching screen, in its last drawing.
std::string ScreenRow(const Tmux& tmux, const std::string& folder) {
  for (const std::string& row : tmux.Rows())
    if (row.starts_with(folder + " ")) return row;
  // Without a row the result is empty, so a search in it fails and a polling test tries again.
  return "";
}

// kestrix-node --watch in a tmux pane of its own, as the sysop's terminal;
// its exit status and the terminal's mode afterwards are left in files.
class WatchPane {
 public:
  explicit WatchPane(const Board& board) : run_(board.Tree().Scratch() / "run") {
    std::string command = Quoted(Bin("kestrix-node")) + " --watch";
    for (const std::string& folder : board.Folders(4)) command += " " + Quoted(folder);
    std::string env;
    for (const auto& [name, value] : board.Tree().Env()) env += " " + name + "=" + Quoted(value);
    // The inner shell writes its process number and then becomes the watch by exec, so watch.pid
    // names the watch itself. The outer shell lives on to note the exit status and then the
    // terminal's mode. The final sleep keeps the pane open for reading its screen.
    tmux_.emplace(board.Tree().Scratch(),
                  "cd " + Quoted(run_) + "\nexport LANG=C.UTF-8" + env + "\nsh -c " +
                      Quoted("echo $$ > watch.pid; exec " + command) +
                      "\necho $? > watch-status\nstty -a > stty.txt\nexec sleep 600\n",
                  200, 30);
  }
  const Tmux& Pane() const { return *tmux_; }
  // Valid once the watch has drawn its screen: the file is written before the exec, and std::stoi
  // throws on an empty text.
  pid_t Pid() const { return std::stoi(ReadFile(run_ + "/watch.pid")); }

  // The watch has ended with status 0 and left the terminal as it found it:
  // lines, echo and signal keys again.
  void ExpectEndedCleanly() const {
    // stty.txt is written after watch-status, so once it has content the status is there to read.
    ASSERT_TRUE(WaitFor([&] { return !ReadFile(run_ + "/stty.txt").empty(); })) << tmux_->Screen();
    EXPECT_EQ(ReadFile(run_ + "/watch-status"), "0\n");
    std::stringstream stty(ReadFile(run_ + "/stty.txt"));
    std::set<std::string> modes;
    // stty prints a mode that is off with a minus, as in "-echo". Whole words keep that apart from
    // "echo", which a search in the text would find in both.
    for (std::string word; stty >> word;) modes.insert(word);
    for (const char* mode : {"icanon", "echo", "isig"}) EXPECT_TRUE(modes.count(mode)) << mode;
  }

 private:
  std::string run_;
  // Optional because the command is put together in the constructor's body before the pane can be
  // started.
  std::optional<Tmux> tmux_;
};

TEST(SysopsBoard, TheWatchRedrawsAsCallsChangeAndEndsOnQ) {
  Board board(4);
  WatchPane watch(board);
  const Tmux& tmux = watch.Pane();
  ASSERT_TRUE(tmux.WaitScreen("q: quit"));
  // Polls the screen, as a change in a call reaches it at the next drawing. The spaces in the
  // texts looked for keep a process number from matching inside a longer one.
  auto row_says = [&](int n, const std::string& text) {
    return WaitFor([&] { return ScreenRow(tmux, board.Folder(n)).find(text) != std::string::npos; });
  };
  for (int n = 1; n <= 4; ++n) EXPECT_TRUE(row_says(n, " free")) << tmux.Screen();

  PacedLine line(kPace);
  Caller caller;
  auto door = board.StartDoor(1, line);
  ASSERT_TRUE(line.Connect(caller));
  ASSERT_TRUE(caller.Expect(kMenuPrompt));
  EXPECT_TRUE(row_says(1, CallerName(1))) << tmux.Screen();
  EXPECT_TRUE(row_says(1, " " + std::to_string(door->Pid()) + " ")) << tmux.Screen();
  EXPECT_TRUE(row_says(1, "  menu")) << tmux.Screen();
  caller.Send("3");
  ASSERT_TRUE(caller.Expect(kRequestPrompt));
  EXPECT_TRUE(row_says(1, "  requests")) << tmux.Screen();
  // The other rows must not have changed with node 1's call.
  for (int n = 2; n <= 4; ++n) EXPECT_TRUE(row_says(n, " free")) << tmux.Screen();
  // A blank line as the first entry ends the requests with nothing chosen, and the call is back at
  // the menu.
  ASSERT_TRUE(caller.Expect("\x10 "));
  ASSERT_TRUE(caller.Expect("m"));
  ASSERT_TRUE(caller.Key('\r'));
  ASSERT_TRUE(caller.Expect(kMenuPrompt));
  caller.Send("4");
  ASSERT_TRUE(caller.ReadToEnd());
  EXPECT_EQ(door->Wait(), 0);
  EXPECT_TRUE(row_says(1, " free")) << tmux.Screen();

  tmux.Text("q");
  watch.ExpectEndedCleanly();
}

// A watch ended by a signal, as by a kill from another terminal, still
// gives the sysop's terminal its mode back.
TEST(SysopsBoard, AWatchEndedByASignalLeavesTheTerminalAsItWas) {
  for (const int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    // A new board and pane for each signal, so the second round does not read the first one's
    // status and stty files.
    Board board(4);
    WatchPane watch(board);
    ASSERT_TRUE(watch.Pane().WaitScreen("q: quit"));
    // The signal goes to the watch alone, not to the shell that records how it ended.
    ASSERT_EQ(::kill(watch.Pid(), sig), 0);
    watch.ExpectEndedCleanly();
  }
}

enum class Moment { Menu, Description, Download, Upload };
// NodeStop ends the call by running the sysop's program, Term by signalling the door process
// directly.
enum class Ender { NodeStop, Term };

struct StopCase {
  const char* name;
  Moment moment;
  Ender ender;
};

class SysopsStop : public testing::TestWithParam<StopCase> {
 protected:
  // The copies are read after Board has added BIG.ZIP and raised the limit, so they hold exactly
  // what the call starts from.
  SysopsStop() : board_(1), line_(kPace) {
    exit_before_ = board_.Tree().Read(board_.Node(1) + "/EXITINFO.BBS");
    utils_before_ = board_.Tree().Read("FILES/UTILS/FILES.BBS");
    uploads_before_ = board_.Tree().Read("FILES/UPLOADS/FILES.BBS");
  }

  void TearDown() override {
    // Runs before the fixture's members are destroyed, so the door's and the programs' error files
    // can still be read.
    if (!HasFailure()) return;
    std::cerr << "door's errors:\n" << board_.Errors(1) << "\ncaller's programs:\n"
              << ReadFile(board_.CallerDir(1, "err")) << "\nthe caller received:\n"
              << Caller::Printable(caller_.Received()) << "\n";
  }

  // The caller's counters after the call: each added to the sample's.
  void ExpectCredited(int uploads, int upload_kb, int downloads, int download_kb) {
    // Builds the full expected record from the copy taken before the call, so a credit given twice
    // or a change to another field fails the comparison.
    ExitInfoRecord expected{exit_before_};
    auto add = [&](std::size_t offset, int by) {
      expected.SetCounter(offset, static_cast<std::int16_t>(expected.Counter(offset) + by));
    };
    add(ExitInfoRecord::kUploads, uploads);
    add(ExitInfoRecord::kUploadKb, upload_kb);
    add(ExitInfoRecord::kDownloads, downloads);
    add(ExitInfoRecord::kDownloadKb, download_kb);
    add(ExitInfoRecord::kTodayDownloadKb, download_kb);
    EXPECT_EQ(board_.Tree().Read(board_.Node(1) + "/EXITINFO.BBS"), expected.raw);
  }

  // The report's row for `name`, as the caller's screen shows it last.
  std::string ReportRow(const std::string& name) const {
    // The last matching piece wins, since the report may draw a row again as its state changes.
    // The result is empty without a match, and the searches for SENT or ABORTED then fail.
    std::string row;
    for (const std::string& piece : ScreenPieces(Plain(caller_.Received())))
      if (piece.size() > 20 && piece.substr(6, 15) == Fixed(name, 15)) row = piece;
    return row;
  }

  Board board_;
  PacedLine line_;
  Caller caller_;
  std::string exit_before_, utils_before_, uploads_before_;
};

TEST_P(SysopsStop, TheCallerIsToldAndTheBooksHoldWhatWasDone) {
  const StopCase& c = GetParam();
  const bool transfers = c.moment != Moment::Menu;
  if (transfers && !HasLrzsz()) GTEST_SKIP() << "lrzsz is not installed";
  const std::string in = board_.CallerDir(1, "in"), out = board_.CallerDir(1, "out"), err = board_.CallerDir(1, "err");
  auto door = board_.StartDoor(1, line_);
  ASSERT_TRUE(line_.Connect(caller_));
  ASSERT_TRUE(caller_.Expect(kMenuPrompt));

  // Filled just for the two cases that end inside a transfer. The others run rz and sz to their
  // end in the test's own thread.
  std::optional<CallersProgram> program;
  switch (c.moment) {
    case Moment::Menu:
      break;
    case Moment::Description:
      ASSERT_TRUE(Request(caller_, {"tools.zip"}));
      ASSERT_TRUE(StartTransfer(caller_, "Sending 1 file, 49152 bytes, by ZMODEM.\r\n"));
      ASSERT_EQ(RunOnLine({"rz", "-b"}, in, caller_, true, err), 0);
      ASSERT_EQ(RunOnLine({"sz", "-b", "notes.txt"}, out, caller_, true, err), 0);
      ASSERT_TRUE(caller_.Expect("Please describe NOTES.TXT    : "));
      // No Enter follows, so the stop arrives with the description half typed.
      ASSERT_TRUE(caller_.Type("Half"));
      break;
    case Moment::Download:
      ASSERT_TRUE(Request(caller_, {"tools.zip", "big.zip"}));
      // 49152 bytes of TOOLS.ZIP and 20971520 of BIG.ZIP make 21020672.
      ASSERT_TRUE(StartTransfer(caller_, "Sending 2 files, 21020672 bytes, by ZMODEM.\r\n"));
      program.emplace(std::vector<std::string>{"rz", "-b"}, in, caller_, err);
      // TOOLS.ZIP goes first, so bytes moving for BIG.ZIP mean that one file is complete and the
      // other cut.
      ASSERT_TRUE(WaitFor([&] { return MidTransfer(board_.Status(1), "BIG.ZIP"); }));
      break;
    case Moment::Upload:
      ASSERT_TRUE(StartTransfer(caller_, "No files to send.\r\n"));
      program.emplace(std::vector<std::string>{"sz", "-b", "notes.txt", "big.dat"}, out, caller_, err);
      // The status record keeps the name as the sender gave it, in small letters; the report
      // further down shows BIG.DAT.
      ASSERT_TRUE(WaitFor([&] { return MidTransfer(board_.Status(1), "big.dat"); }));
      break;
  }
  // Confirms that the call stands at the intended moment, so a later failure is not owed to a stop
  // at the wrong place.
  EXPECT_EQ(board_.Status(1).State, c.moment == Moment::Menu          ? CallState::Menu
                                    : c.moment == Moment::Description ? CallState::Description
                                                                      : CallState::Transfer);

  if (c.ender == Ender::NodeStop) {
    const Board::Run stop = board_.Sysop({"--stop", board_.Folder(1)});
    EXPECT_EQ(stop.status, 0) << stop.err;
    EXPECT_EQ(stop.out, "The call on " + board_.Folder(1) + " (process " + std::to_string(door->Pid()) +
                            ") has ended.\n");
  } else {
    door->Signal(SIGTERM);
  }
  EXPECT_EQ(door->Wait(), 0) << board_.Errors(1);
  // Joined before the rest is read: the program's thread uses the same caller, and two readers
  // would take bytes from each other.
  if (program) program->Wait();
  ASSERT_TRUE(caller_.ReadToEnd());

  // Told once, as soon as the door has the line again; after it only the
  // report of what was done and the farewell, and nothing asks for a key.
  const std::string screen = Plain(caller_.Received());
  const std::size_t told = screen.find(kTold);
  ASSERT_NE(told, std::string::npos) << Caller::Printable(screen.substr(screen.size() > 800 ? screen.size() - 800 : 0));
  // The search from one byte further on must find nothing, or the caller was told twice.
  EXPECT_EQ(screen.find(kTold, told + 1), std::string::npos);
  const std::string after = screen.substr(told);
  for (const char* prompt : {kMenuPrompt, kRequestPrompt, "Please describe", "Press any key"})
    EXPECT_EQ(after.find(prompt), std::string::npos) << prompt << " after:\n" << Caller::Printable(after);
  const std::vector<std::string> last = ScreenPieces(after);
  ASSERT_FALSE(last.empty());
  // After a transfer the farewell comes last; at the menu there is nothing to report, so the
  // message itself is the last text.
  if (transfers)
    EXPECT_TRUE(last.back().starts_with("Bye from Kestrix")) << Caller::Printable(after);
  else
    EXPECT_EQ(last.back(), kTold) << Caller::Printable(after);

  const SampleTree& tree = board_.Tree();
  std::vector<std::string> log;
  // The entries expected from the transfers come first, and the cases below append their own in
  // the order the log must show.
  if (transfers) log = BimodemEntries("NODE1 CALLER1");
  switch (c.moment) {
    case Moment::Menu:
      ExpectCredited(0, 0, 0, 0);
      EXPECT_EQ(tree.Read("FILES/UTILS/FILES.BBS"), utils_before_);
      EXPECT_EQ(tree.Read("FILES/UPLOADS/FILES.BBS"), uploads_before_);
      break;
    case Moment::Description:
      // 48 kilobytes down, 3000 bytes (2.93 kilobytes) up.
      ExpectCredited(1, 3, 1, 48);
      EXPECT_NE(ReportRow("TOOLS.ZIP").find("SENT"), std::string::npos);
      EXPECT_EQ(tree.Read("FILES/UPLOADS/NOTES.TXT"), Bytes(kNotesSize, 2));
      // What was typed before the stop is kept as the description, padded to 42 places.
      EXPECT_EQ(tree.Read("FILES/UPLOADS/FILES.BBS"), uploads_before_ + "NOTES.TXT    [0]" + Fixed("Half", 42) + "\r\n");
      log.insert(log.end(), {"Download-B C:\\FILES\\UTILS\\TOOLS.ZIP", "Upload-B C:\\FILES\\UPLOADS\\NOTES.TXT    "});
      break;
    case Moment::Download:
      // One download of 48 kilobytes: the part of BIG.ZIP that went over the line earns no credit.
      ExpectCredited(0, 0, 1, 48);
      EXPECT_NE(ReportRow("TOOLS.ZIP").find("SENT"), std::string::npos);
      EXPECT_NE(ReportRow("BIG.ZIP").find("ABORTED"), std::string::npos) << Caller::Printable(screen);
      EXPECT_EQ(ReadFile(in + "/TOOLS.ZIP"), tree.Read("FILES/UTILS/TOOLS.ZIP"));
      log.push_back("Download-B C:\\FILES\\UTILS\\TOOLS.ZIP");
      break;
    case Moment::Upload:
      ExpectCredited(1, 3, 0, 0);
      EXPECT_NE(ReportRow("NOTES.TXT").find("RECEIVED"), std::string::npos);
      EXPECT_NE(ReportRow("BIG.DAT").find("ABORTED"), std::string::npos) << Caller::Printable(screen);
      EXPECT_EQ(tree.Read("FILES/UPLOADS/NOTES.TXT"), Bytes(kNotesSize, 2));
      // The cut file must not stay among the uploads, while NOTES.TXT, received before it, is
      // kept.
      EXPECT_FALSE(tree.Exists("FILES/UPLOADS/BIG.DAT"));
      // The stop came before the door asked about NOTES.TXT, so the list gets the stock text
      // instead of the caller's words.
      EXPECT_EQ(tree.Read("FILES/UPLOADS/FILES.BBS"),
                uploads_before_ + "NOTES.TXT    [0]" + Fixed("*** No description given at upload ***", 42) + "\r\n");
      // The cut upload has a log entry of its own; the Download case adds none for BIG.ZIP.
      log.insert(log.end(), {"Upload-B C:\\FILES\\UPLOADS\\NOTES.TXT    ",
                             "Kestrix: Upload-B C:\\FILES\\UPLOADS\\BIG.DAT from NODE1 CALLER1 cut off"});
      break;
  }
  if (c.moment != Moment::Menu) {
    const std::string big_listed = "BIG.ZIP      [0]Twenty megabytes\r\n";
    // The count is still 0 in each of these cases, also where BIG.ZIP was broken off.
    EXPECT_NE(tree.Read("FILES/UTILS/FILES.BBS").find(big_listed), std::string::npos);
  }
  if (transfers && c.moment != Moment::Upload) {
    // The count after this call's single download; the Upload case is left out because it requests
    // nothing.
    EXPECT_NE(tree.Read("FILES/UTILS/FILES.BBS").find("TOOLS.ZIP    [4]Handy"), std::string::npos);
  }
  // The whole log is compared, so an extra entry or a different order fails too.
  EXPECT_EQ(tree.LogEntries(), log);
  for (const char* left : {"KESTRIX.ICL", "KESTRIX.ICJ", "KESTRIX.IC0"})
    EXPECT_FALSE(tree.Exists(board_.Node(1) + "/" + left)) << left;
  // Searches the whole tree, not just the node's folder, for names with this beginning.
  for (const auto& e : fs::recursive_directory_iterator(tree.Root()))
    EXPECT_FALSE(e.path().filename().string().starts_with(".bimodem")) << e.path();

  const Board::Run list = board_.Sysop({"--list", board_.Folder(1)});
  const std::optional<Row> row = RowOf(list.out, board_.Folder(1));
  ASSERT_TRUE(row) << list.out;
  EXPECT_FALSE(row->busy) << list.out;
}

// GoogleTest finds this by argument lookup and prints the case's name instead of the struct's raw
// bytes.
void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

// Four moments by two ways of ending. The names become part of the test names, so they must be
// unique and made of letters, digits or underscores.
const StopCase kStopCases[] = {
    {"NodeStopAtTheMenu", Moment::Menu, Ender::NodeStop},
    {"TermAtTheMenu", Moment::Menu, Ender::Term},
    {"NodeStopAtADescription", Moment::Description, Ender::NodeStop},
    {"TermAtADescription", Moment::Description, Ender::Term},
    {"NodeStopInADownload", Moment::Download, Ender::NodeStop},
    {"TermInADownload", Moment::Download, Ender::Term},
    {"NodeStopInAnUpload", Moment::Upload, Ender::NodeStop},
    {"TermInAnUpload", Moment::Upload, Ender::Term},
};

INSTANTIATE_TEST_SUITE_P(EndToEnd, SysopsStop, testing::ValuesIn(kStopCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kx::e2e
