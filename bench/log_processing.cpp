// Log processing at scale: a transfer log of 1,000 records against FILES.BBS
// lists of 20,000 lines, beside a baseline that makes the same updates with
// one pass over the list per record. Run again at 5,000 lines to see how
// time and peak memory follow the list length.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "bench/bbs_files.h"
#include "bench/benchmarks.h"
#include "bench/harness.h"
#include "hostdata/transfer_records.h"

namespace kxb {

namespace {

// DoorRun looks for exactly this many credits in the door's system log, so changing the mix in
// MakeLog means changing these too.
constexpr int kLists = 10;
constexpr int kCounted = 800;
constexpr int kUploads = 100;

// 800 counted downloads, 100 completed uploads with their descriptions,
// and 100 that change no list: aborted sends and uploads, a send repeated
// with the same file, size and rate, records of another direction.
std::string MakeLog(int lines) {
  // One letter per record, 800 + 100 + 30 + 20 + 20 + 30 = 1,000 in all. 'C' and 'U' are the ones
  // that change a list.
  std::string kinds = std::string(kCounted, 'C') + std::string(kUploads, 'U') + std::string(30, 'u') +
                      std::string(20, 'a') + std::string(20, 'd') + std::string(30, 'x');
  Rng rng(1234);
  // Shuffles from the back, swapping each place with one at or before it. The seed is a constant
  // because DoorRun and BaselineRun each build the log for themselves and must get the same one.
  for (std::size_t i = kinds.size() - 1; i > 0; --i) std::swap(kinds[i], kinds[rng.Below(static_cast<unsigned>(i + 1))]);
  // A repeat needs a send before it.
  const std::size_t first_send = kinds.find_first_of("Cad");
  // With a 'd' ahead of all sends, the record would copy an empty path and a size of 0. Trading
  // places with the first 'C' keeps the number of each kind.
  if (kinds[first_send] == 'd') std::swap(kinds[first_send], kinds[kinds.find('C')]);

  std::int32_t next_size = 1000;
  std::string last_path;
  std::int32_t last_size = 0;
  std::int16_t last_cps = 0;
  std::string log;
  int upload = 0;
  for (char kind : kinds) {
    kx::TransferLogRecord r;
    const int list = static_cast<int>(rng.Below(kLists));
    const std::string dir = "C:\\FILES\\L" + std::to_string(list) + "\\";
    r.FileDate = (44 << 9) | (5 << 5) | 1;
    r.FilePath = dir + ListFileName(list, static_cast<int>(rng.Below(static_cast<unsigned>(lines))));
    // Sizes only grow, by 1 to 50,000 a record, so two sends never match by chance and only a 'd'
    // is a repeat. The last is at most 1,000 + 1,000 * 50,000 = 50,001,000, well within 32 bits.
    r.FileSize = next_size += 1 + static_cast<std::int32_t>(rng.Below(50000));
    // Runs from 100 to 30,099: above zero, as a counted send needs, and within 16 bits.
    r.Cps = static_cast<std::int16_t>(100 + rng.Below(30000));
    switch (kind) {
      case 'C':
      case 'a':
        r.Direction = 'S';
        r.Result = kind == 'C' ? ' ' : 'A';
        last_path = r.FilePath;
        last_size = r.FileSize;
        last_cps = r.Cps;
        break;
      case 'd':
        r.Direction = 'S';
        r.FilePath = last_path;
        r.FileSize = last_size;
        r.Cps = last_cps;
        break;
      case 'U':
      case 'u':
        r.Direction = 'R';
        r.Result = kind == 'U' ? ' ' : 'A';
        // Aborted uploads take a number too, so no two uploads share a name.
        r.FilePath = dir + "UP" + std::to_string(++upload) + ".ZIP";
        r.Description = "Uploaded during the benchmark, number " + std::to_string(upload);
        break;
      default:
        r.Direction = 'X';
        break;
    }
    // Records stand end to end with nothing between them; the baseline finds the next one by
    // adding the record size.
    log += r.Encode();
  }
  return log;
}

// Lays out the directories that the log's paths name, with FILES standing under the root in place
// of the drive. Each list has a fixed seed, meant to give the door and the baseline equal lists.
void WriteLists(const std::string& root, int lines) {
  for (int list = 0; list < kLists; ++list) {
    const std::string dir = root + "/FILES/L" + std::to_string(list);
    std::filesystem::create_directories(dir);
    WriteFile(dir + "/FILES.BBS", FilesList(list, lines, 99 + static_cast<unsigned>(list)));
  }
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

struct Figures {
  double seconds = 0;
  double max_rss_kb = 0;
};

// Times the door from the key "1" to the key prompt that follows the work, so its start-up is left
// out. The BIMODEM script only copies the prepared log into place; no real transfer takes part.
Figures DoorRun(int lines) {
  Tree tree = MakeTree("log-door-" + std::to_string(lines));
  WriteLists(tree.root, lines);
  const std::string prepared = tree.root + "/prepared.icl";
  WriteFile(prepared, MakeLog(lines));
  MakeScript(tree.Sbbs() + "/BIMODEM", "#!/bin/sh\nexec cp '" + prepared + "' '" + tree.Sbbs() + "/KESTRIX.ICL'\n");
  CallerLine line(LineKind::Socket);
  pid_t pid = StartKestrix(tree, line);
  Caller caller(line.CallerFd());
  caller.Until(kMenuPrompt);
  const auto start = Clock::now();
  caller.Send("1");
  caller.Until(kAnyKey, 600);
  Figures f;
  f.seconds = SecondsBetween(start, Clock::now());
  // Read while the door still waits at the prompt: once a process has exited, its status no longer
  // shows its memory peak.
  f.max_rss_kb = static_cast<double>(StatusField(pid, "VmHWM:"));
  caller.Send("x");
  Ended e = caller.UntilExit(pid);
  if (e.status != 0) Fail("kestrix ended with status " + std::to_string(e.status));
  // The figures count only if the door did all the work: the credits' own
  // lines follow the time's two blanks, the lines on uploads not taken the
  // program's name.
  const std::string system_log = ReadFile(tree.Sbbs() + "/SYSTEM.LOG");
  // An exact match is asked for, so a record credited twice fails the run just as a missed one
  // does.
  if (Count(system_log, "  Download-B ") != kCounted || Count(system_log, "  Upload-B ") != kUploads)
    Fail("the door did not credit every record of the log");
  return f;
}

// Runs the baseline as a process of its own, so that its peak memory is not mixed with the
// harness's. The child prints that peak, which is read back from the file once it has ended. Its
// time includes starting the process.
Figures BaselineRun(int lines) {
  const std::string root = FreshDir("log-base-" + std::to_string(lines));
  WriteLists(root, lines);
  WriteFile(root + "/KESTRIX.ICL", MakeLog(lines));
  Spawn spawn;
  spawn.argv = {Where().bin + "/kestrix-bench", "list-baseline", root, root + "/KESTRIX.ICL"};
  const std::string peak = root + "/peak";
  spawn.out = open(peak.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const auto start = Clock::now();
  Ended e = WaitFor(Start(spawn));
  Figures f;
  f.seconds = SecondsBetween(start, Clock::now());
  close(spawn.out);
  if (e.status != 0) Fail("the list baseline failed");
  f.max_rss_kb = std::atof(ReadFile(peak).c_str());
  return f;
}

// The baseline's one pass: reads the whole list in pieces, keeping only the
// first line that names the file, and where it starts.
struct Found {
  off_t at = 0;
  std::string line;
};
// Goes on reading to the end after a match, so the cost is a full pass wherever the name stands.
// Memory stays near one piece plus an unfinished line. A last line without a newline is not looked
// at, and a read error ends the pass like the end of the file.
std::optional<Found> ReadListOnce(int fd, const std::string& name) {
  std::optional<Found> found;
  std::string carry;
  off_t carry_at = 0;
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    carry.append(buf, static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (std::size_t nl; (nl = carry.find('\n', start)) != std::string::npos; start = nl + 1) {
      if (found) continue;
      std::string_view line(carry.data() + start, nl - start);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      // The character after the name must be a blank or a bracket, so "A.ZIP" does not match a
      // line for "A.ZIPX".
      if (line.starts_with(name) && line.size() > name.size() && (line[name.size()] == ' ' || line[name.size()] == '['))
        found = Found{carry_at + static_cast<off_t>(start), std::string(line)};
    }
    // Drops the finished lines and moves the offset by the same amount. If the last newline is
    // byte 65,499 of the first piece, carry_at becomes 65,500, the file offset of the part line
    // now at the front.
    carry.erase(0, start);
    carry_at += static_cast<off_t>(start);
  }
  return found;
}

// The count raised in place; the list keeps its length.
void RaiseInPlace(int fd, const Found& f) {
  const std::string& line = f.line;
  const std::size_t b = line.find('[');
  std::string text;
  std::size_t from;
  if (b != std::string::npos && b >= 1) {
    const std::size_t c = line.find(']');
    if (c == std::string::npos || c < b) return;
    const int count = std::atoi(line.substr(b + 1, c - b - 1).c_str()) + 1;
    text.append("[").append(std::to_string(count)).append("]").append(line, c + 1);
    from = b;
  } else {
    // A line without a count gets "[1]" at column 13 and its text moves right: "Some text" becomes
    // "[1]Some t". A shorter line is left alone.
    if (line.size() < 13) return;
    text.append("[1]").append(line, 13);
    from = 13;
  }
  text.resize(std::min(text.size(), line.size() - from));
  if (pwrite(fd, text.data(), text.size(), f.at + static_cast<off_t>(from)) != static_cast<ssize_t>(text.size()))
    Fail("cannot patch a list");
}

}  // namespace

void LogBench(Report& report) {
  const Figures door20 = DoorRun(20000), base20 = BaselineRun(20000);
  const Figures door5 = DoorRun(5000), base5 = BaselineRun(5000);
  report.Add({"log of 1,000 records, 20,000-line lists", Unit::Seconds, door20.seconds, base20.seconds, "within 2x",
              door20.seconds <= 2 * base20.seconds});
  report.Add({"log of 1,000 records, 5,000-line lists", Unit::Seconds, door5.seconds, base5.seconds, "", std::nullopt});
  report.Add({"peak memory, 20,000-line lists", Unit::Kilobytes, door20.max_rss_kb, base20.max_rss_kb, "",
              std::nullopt});
  report.Add({"peak memory, 5,000-line lists", Unit::Kilobytes, door5.max_rss_kb, base5.max_rss_kb, "",
              std::nullopt});
  // Four times the list length; "independent" allows for the noise of the
  // figure, a quarter of what one longer list adds on the disk.
  const double door_growth = door20.max_rss_kb - door5.max_rss_kb;
  // Growth is a difference of two peaks, so noise can make it negative; for the door that still
  // meets the target.
  const double base_growth = base20.max_rss_kb - base5.max_rss_kb;
  report.Add({"peak memory growth, 5,000 to 20,000 lines", Unit::Kilobytes, door_growth, base_growth,
              "independent (< 256 KiB)", door_growth < 256});
}

int ListBaselineMain(const std::vector<std::string>& args) {
  if (args.size() != 2) Fail("usage: kestrix-bench list-baseline ROOT LOG");
  const std::string root = args[0];
  int log = open(args[1].c_str(), O_RDONLY | O_CLOEXEC);
  if (log < 0) Fail("cannot open " + args[1]);
  std::optional<std::pair<std::int32_t, std::int16_t>> last_sent;
  std::string raw(kx::TransferLogRecord::kSize, '\0');
  // Stops at the first short read, so a partial record at the end is ignored.
  for (off_t at = 0; pread(log, raw.data(), raw.size(), at) == static_cast<ssize_t>(raw.size());
       at += static_cast<off_t>(kx::TransferLogRecord::kSize)) {
    const kx::TransferLogRecord record = kx::TransferLogRecord::Decode(raw);
    const std::string path = record.FilePath.substr(0, record.FilePath.find('\0'));
    const std::size_t slash = path.rfind('\\');
    const std::string dir = path.substr(0, slash + 1), name = path.substr(slash + 1);
    // "C:\FILES\L3\UP7.ZIP" gives "FILES\L3\" once the first three characters are gone, then
    // ROOT/FILES/L3/FILES.BBS. The path needs a drive and a directory, as MakeLog writes them.
    std::string list = root + "/" + dir.substr(3) + "FILES.BBS";
    std::replace(list.begin(), list.end(), '\\', '/');
    const char direction = record.Direction;
    const char result = record.Result;
    if (direction == 'S') {
      const std::pair key{record.FileSize, record.Cps};
      const bool counts = result == ' ' && key.second > 0 && last_sent != key;
      // Set for aborted and repeated sends as well, before the skip below, so each send is
      // compared with the one just before it, whatever became of that one.
      last_sent = key;
      if (!counts) continue;
      int fd = open(list.c_str(), O_RDWR | O_CLOEXEC);
      if (fd < 0) continue;
      if (auto found = ReadListOnce(fd, name)) RaiseInPlace(fd, *found);
      close(fd);
    } else if (direction == 'R' && result == ' ') {
      int fd = open(list.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
      if (fd < 0) Fail("cannot open " + list);
      // The result is not used: the pass is made so that an upload costs one reading of the list
      // too. O_APPEND puts the entry at the end wherever the reading stopped.
      ReadListOnce(fd, name);
      // The name is padded or cut to 13 characters, which puts the count at the column
      // RaiseInPlace uses.
      std::string entry =
          (name + std::string(12, ' ')).substr(0, 13) + "[0]" + record.Description.substr(0, 42) + "\r\n";
      if (write(fd, entry.data(), entry.size()) != static_cast<ssize_t>(entry.size())) Fail("cannot append");
      close(fd);
    }
  }
  close(log);
  // Its peak, for the harness, which cannot see it once it has ended.
  std::printf("%ld\n", StatusField(getpid(), "VmHWM:"));
  return 0;
}

}  // namespace kxb
