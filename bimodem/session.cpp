#include "bimodem/session.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>

#include "bimodem/bbs_lists.h"
#include "bimodem/child_process.h"
#include "bimodem/command_line.h"
#include "bimodem/door_watch.h"
#include "bimodem/line.h"
#include "bimodem/log_writer.h"
#include "bimodem/notes.h"
#include "bimodem/progress.h"
#include "bimodem/progress_line.h"
#include "bimodem/settings.h"
#include "bimodem/uploads.h"
#include "platform/line_setting.h"
#include "platform/node_lock.h"
#include "platform/numtext.h"
#include "platform/runtime_error.h"
#include "platform/text.h"

namespace kx::bimodem {

namespace {

using Clock = std::chrono::steady_clock;

long long MsBetween(SteadyTime from, SteadyTime to) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

// "Sending 2 files, 1234 bytes, by ZMODEM."
std::string BatchText(std::size_t count, long long bytes, const std::string& verb, const std::string& how) {
  if (count == 0) return "No files to send.\r\n";
  return verb + " " + Digits(static_cast<long long>(count)) + (count == 1 ? " file, " : " files, ") +
         Digits(bytes) + " bytes, " + how + ".\r\n";
}

LogEntry SentEntry(const FoundFile& file, char result, long long bytes, long long elapsed_ms) {
  LogEntry e;
  e.direction = 'S';
  e.file_path = file.dos_path;
  e.result = result;
  e.cps = result == log_result::kNotSent ? std::int16_t{0} : CpsOf(bytes, elapsed_ms);
  e.file_date = DosDateOf(file.mtime);
  e.file_size = LogSizeOf(result == log_result::kCompleted ? bytes : file.size);
  return e;
}

std::string Basename(const std::string& path) { return std::filesystem::path(path).filename().string(); }

// Ten CAN and ten backspaces, as lrzsz sends them: any ZMODEM program
// stops on it.
constexpr std::string_view kZmodemCancel = "\x18\x18\x18\x18\x18\x18\x18\x18\x18\x18\b\b\b\b\b\b\b\b\b\b";

// "Now taking uploads by ZMODEM: start sending within 30 seconds."
std::string UploadText(long long wait_ms) {
  const long long seconds = wait_ms / 1000;
  return "Now taking uploads by ZMODEM: start sending within " + Digits(seconds) +
         (seconds == 1 ? " second.\r\n" : " seconds.\r\n");
}

struct Session {
  const BimodemSettings& settings;
  const DosPaths& paths;
  TransferLog& log;
  std::vector<std::string> rejects;
  std::optional<std::string> upload_folder;
  std::optional<SteadyTime> deadline;

  // The time is up or the door is gone: what is left is not sent.
  bool Ended() const { return (deadline && Clock::now() >= *deadline) || DoorGone(); }
};

// The private folder for this session's uploads; none, with a note, when
// the upload folder cannot take one.
bool OpenUploads(Session& s, std::optional<UploadFolder>& uploads) {
  try {
    uploads.emplace(s.paths, *s.upload_folder, s.rejects);
    return true;
  } catch (const RuntimeError& e) {
    Note(std::string("no uploads: ") + e.what());
    return false;
  }
}

// Runs sz or rz on the line; `handle` takes each event of its progress
// output and says whether the transfer moved on.
ChildOutcome RunOnLine(Line& line, const std::string& what, std::vector<std::string> argv, const std::string& cwd,
                       const ChildLimits& limits, const std::function<bool(const ProgressEvent&)>& handle) {
  TransferChild child;
  child.argv = std::move(argv);
  child.cwd = cwd;
  child.in_fd = line.In();
  child.out_fd = line.Out();
  line.PrepareForChild();
  ProgressParser parser;
  const ChildOutcome outcome = RunTransferChild(child, limits, [&](std::string_view piece) {
    bool progress = false;
    for (const auto& ev : parser.Feed(piece)) progress = handle(ev) || progress;
    return progress;
  });
  for (const auto& ev : parser.Finish()) handle(ev);
  if (outcome.end == ChildEnd::TimeUp) Note("time is up, " + what + " was stopped");
  if (outcome.end == ChildEnd::DoorGone) Note("the door is gone, " + what + " was stopped");
  return outcome;
}

// One sz run for the whole batch, in request order. True when sz ended
// after its closing exchange with the caller's receiver, which then has
// nothing more to send.
bool SendBatch(Session& s, Line& line, const std::vector<FoundFile>& batch) {
  struct Sent {
    bool settled = false;
    SteadyTime started;
    long long bytes = 0;
  };
  std::vector<Sent> state(batch.size());
  std::size_t current = batch.size();  // none yet
  std::size_t next = 0;
  bool closed = false;
  ProgressLine shown;

  auto settle = [&](std::size_t i, char result, long long bytes) {
    if (i >= batch.size() || state[i].settled) return;
    state[i].settled = true;
    if (i == current) ShowProgress(shown.End(bytes, Clock::now()));
    s.log.Add(SentEntry(batch[i], result, bytes, MsBetween(state[i].started, Clock::now())));
  };
  auto handle = [&](const ProgressEvent& ev) {
    switch (ev.kind) {
      case ProgressKind::FileStart: {
        std::size_t j = next;
        while (j < batch.size() && Basename(batch[j].host_path) != ev.name) ++j;
        if (j == batch.size()) return false;
        if (current < batch.size()) settle(current, log_result::kAborted, state[current].bytes);
        // sz passes over a file it cannot open without a word of it here.
        for (std::size_t k = next; k < j; ++k) settle(k, log_result::kNotSent, 0);
        current = j;
        next = j + 1;
        state[j].started = Clock::now();
        ShowProgress(shown.Start("sending " + batch[j].dos_path.substr(batch[j].dos_path.find_last_of('\\') + 1),
                                 batch[j].size, state[j].started));
        return true;
      }
      case ProgressKind::Bytes:
        if (current >= batch.size() || ev.bytes <= state[current].bytes) return false;
        state[current].bytes = ev.bytes;
        ShowProgress(shown.Update(ev.bytes, ev.total, Clock::now()));
        return true;
      case ProgressKind::FileEnd:
        settle(current, log_result::kCompleted, ev.bytes);
        return true;
      case ProgressKind::Skipped:
        settle(current, log_result::kNotSent, 0);
        return true;
      case ProgressKind::Refused:
        return false;
      case ProgressKind::SessionEnd:
        closed = true;
        return true;
    }
    return false;
  };

  std::vector<std::string> argv = {s.settings.sz, "-b"};
  for (const auto& f : batch) argv.push_back(std::filesystem::absolute(f.host_path).string());
  const ChildOutcome outcome =
      RunOnLine(line, "sz", std::move(argv), "", {s.settings.stall_ms, std::nullopt, s.deadline}, handle);
  if (outcome.end == ChildEnd::Stalled) Note("sz stalled and was stopped");
  if (current < batch.size()) settle(current, log_result::kAborted, state[current].bytes);
  for (std::size_t k = 0; k < batch.size(); ++k) settle(k, log_result::kNotSent, 0);
  // sz flushes its terminal as it ends, and on a pseudo-terminal that can
  // throw away its closing "OO" before the caller has read it; the
  // caller's receiver would then wait for it and answer the next program.
  if (outcome.end == ChildEnd::Exited && line.IsTerminal()) line.SendText("OO", 1000);
  return closed && outcome.end == ChildEnd::Exited && outcome.status == 0;
}

// One rz run in the empty private folder, protected, so the sender can
// neither overwrite nor append; restricted to names below that folder. It
// runs without -R: that level refuses every name that starts with a dot by
// cancelling the whole batch, while the default level refuses only names
// with "../" or a leading "/". Every file rz names is settled once the next
// begins, when rz has closed it.
void ReceiveUploads(Session& s, Line& line, UploadFolder& uploads) {
  struct Current {
    std::string name;
    std::optional<long long> total;
    SteadyTime started;
    long long bytes = 0;
    bool refused = false;
  };
  std::optional<Current> current;
  bool any = false;
  ProgressLine shown;

  auto settle = [&] {
    if (!current) return;
    ShowProgress(shown.End(current->bytes, Clock::now()));
    Arrival arrival;
    arrival.sent_name = current->name;
    arrival.how = current->refused ? Arrival::How::Refused : Arrival::How::Received;
    arrival.announced = current->total;
    arrival.elapsed_ms = MsBetween(current->started, Clock::now());
    s.log.Add(uploads.Settle(arrival));
    current.reset();
  };
  auto handle = [&](const ProgressEvent& ev) {
    switch (ev.kind) {
      case ProgressKind::FileStart:
        settle();
        current = Current{ev.name, std::nullopt, Clock::now()};
        ShowProgress(shown.Start("receiving " + Shown(ev.name), -1, current->started));
        any = true;
        return true;
      case ProgressKind::Bytes:
        if (!current) return false;
        if (ev.total >= 0) current->total = ev.total;
        if (ev.bytes <= current->bytes) return false;
        current->bytes = ev.bytes;
        ShowProgress(shown.Update(ev.bytes, ev.total, Clock::now()));
        return true;
      case ProgressKind::Skipped:
        if (ev.name.empty()) return false;
        // rz skips a name already in the private folder: the same name
        // came earlier in this batch.
        settle();
        s.log.Add(uploads.Settle({ev.name, Arrival::How::Skipped, std::nullopt, 0}));
        any = true;
        return true;
      case ProgressKind::Refused:
        if (current) current->refused = true;
        return true;
      case ProgressKind::FileEnd:
      case ProgressKind::SessionEnd:
        return true;
    }
    return false;
  };

  line.SendText(UploadText(s.settings.upload_wait_ms), static_cast<int>(s.settings.stall_ms));
  const ChildOutcome outcome =
      RunOnLine(line, "rz", {s.settings.rz, "-b", "-p"}, uploads.PrivateFolder(),
                {s.settings.stall_ms, s.settings.upload_wait_ms, s.deadline}, handle);
  if (outcome.end == ChildEnd::Stalled)
    Note(any ? "rz stalled and was stopped" : "no upload began in time, rz was stopped");
  // rz cancels as it gives up, but on a terminal its last flush can throw
  // the cancel away, and the caller's sender would wait for a minute.
  if (outcome.status != 0) line.SendText(kZmodemCancel, 1000);
  settle();
  // Whatever rz wrote without naming it.
  for (const auto& entry : uploads.Waiting()) s.log.Add(uploads.Settle({entry, Arrival::How::Received, std::nullopt, 0}));
}

void ZmodemSession(Session& s, const LineSetting& setting, std::optional<long long> speed, const DownloadPlan& plan) {
  Line line(setting, speed);
  line.Purge();
  long long bytes = 0;
  for (const auto& f : plan.send) bytes += f.size;
  bool closed = false;
  if (s.Ended() || line.Lost() || plan.send.empty()) {
    for (const auto& f : plan.send) s.log.Add(SentEntry(f, log_result::kNotSent, 0, 0));
    line.SendText(BatchText(0, 0, "", ""), static_cast<int>(s.settings.stall_ms));
  } else {
    line.SendText(BatchText(plan.send.size(), bytes, "Sending", "by ZMODEM"),
                  static_cast<int>(s.settings.stall_ms));
    closed = SendBatch(s, line, plan.send);
  }
  // A sender's last bytes would spoil the receiver's start; after a closing
  // exchange only what already waits is left to clear.
  if (closed) {
    line.DropWaiting();
  } else {
    line.Purge();
  }
  if (!s.upload_folder || s.Ended() || line.Lost()) return;
  std::optional<UploadFolder> uploads;
  if (!OpenUploads(s, uploads)) return;
  ReceiveUploads(s, line, *uploads);
  // What the caller's sender leaves behind must not become the first key
  // the door reads after the transfer.
  line.Purge();
}

// A copy that replaces an older one only once it is whole.
bool CopyOver(const std::string& from, const std::string& to) {
  const std::string temp = to + ".bimodem-part";
  ::unlink(temp.c_str());
  if (!CopyNew(from, temp)) return false;
  if (std::rename(temp.c_str(), to.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

std::vector<std::string> RegularFiles(const std::string& host_folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(host_folder, ec))
    if (e.is_regular_file(ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The sysop's own session: the same batch and the same upload rules, with
// folders in place of the line.
void LocalSession(Session& s, const DownloadPlan& plan) {
  long long bytes = 0;
  for (const auto& f : plan.send) bytes += f.size;
  const std::string& dos_target = s.settings.local_download_dir;
  const std::string text = BatchText(plan.send.size(), bytes, "Copying", "into " + dos_target);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);

  std::string target = s.paths.ToHost(WithBackslash(dos_target));
  while (target.size() > 1 && target.back() == '/') target.pop_back();
  if (!plan.send.empty()) ::mkdir(target.c_str(), 0755);
  for (const auto& f : plan.send) {
    if (s.Ended()) {
      s.log.Add(SentEntry(f, log_result::kNotSent, 0, 0));
      continue;
    }
    const auto started = Clock::now();
    const std::string name = f.dos_path.substr(f.dos_path.find_last_of('\\') + 1);
    const bool ok = CopyOver(f.host_path, target + "/" + name);
    s.log.Add(SentEntry(f, ok ? log_result::kCompleted : log_result::kAborted, ok ? f.size : 0,
                        MsBetween(started, Clock::now())));
  }

  const auto& source_dos = s.settings.local_upload_dir;
  if (!source_dos || !s.upload_folder || s.Ended()) return;
  const auto source = HostFolderOf(s.paths, *source_dos);
  if (!source) {
    Note("no uploads: the local upload folder is not there: " + *source_dos);
    return;
  }
  std::optional<UploadFolder> uploads;
  if (!OpenUploads(s, uploads)) return;
  for (const auto& name : RegularFiles(*source)) {
    if (s.Ended()) break;
    const std::string from = *source + "/" + name;
    struct stat st;
    if (::stat(from.c_str(), &st) != 0) continue;
    const auto started = Clock::now();
    const bool copied = CopyNew(from, uploads->PrivateFolder() + "/" + name);
    if (copied) {
      const timespec times[2] = {st.st_atim, st.st_mtim};
      ::utimensat(AT_FDCWD, (uploads->PrivateFolder() + "/" + name).c_str(), times, 0);
    }
    Arrival arrival{name, Arrival::How::Received, std::nullopt, MsBetween(started, Clock::now())};
    if (copied) arrival.announced = static_cast<long long>(st.st_size);
    s.log.Add(uploads->Settle(arrival));
  }
}

LineSetting LineOfPort(const Environment& env, long long port) {
  if (port < 1) throw RuntimeError("no line for port " + Digits(port));
  const std::string name = "FOSSIL_PORT" + Digits(port - 1);
  const auto value = env.Get(name);
  if (!value || value->empty()) throw RuntimeError("no line: " + name + " is not set");
  const auto setting = ParseLineSetting(*value);
  if (!setting) throw RuntimeError(name + " does not name a line: " + *value);
  return *setting;
}

// A folder whose lock some other process holds belongs to another call:
// a run meant for it would send that caller's files to ours. The door
// that starts us holds the lock itself.
void RefuseAFolderInUse(const DosPaths& paths, const std::string& sbbs) {
  const auto holder = NodeLock::Holder(paths, sbbs);
  if (!holder || *holder == ::getppid()) return;
  throw RuntimeError("the SuperBBS folder " + sbbs + " is in use" +
                     (*holder > 0 ? " by process " + std::to_string(*holder) : std::string()));
}

}  // namespace

int RunBimodem(const std::vector<std::string>& args, const Environment& env) {
  const auto parsed = ParseBimodemArgs(args);
  if (!parsed) {
    std::fprintf(stderr, "%s\n", std::string(kBimodemUsage).c_str());
    return 2;
  }
  const auto started = Clock::now();
  DosPaths paths(env);
  const std::string sbbs = DosFolderOf(parsed->log_path);
  RefuseAFolderInUse(paths, sbbs);
  TransferLog log(paths, parsed->log_path);
  const BimodemSettings settings = ReadBimodemSettings(env);

  const auto folders = ReadFolderList(paths, sbbs + "KESTRIX.DIR");
  Session s{settings, paths, log, ReadFolderList(paths, sbbs + "KESTRIX.REJ"), settings.upload_dir, std::nullopt};
  if (!s.upload_folder && !folders.empty()) s.upload_folder = folders.front();
  // A day is more than any call has; it keeps the sum far from overflow.
  if (parsed->minutes) s.deadline = started + std::chrono::minutes(std::min(*parsed->minutes, 24LL * 60));

  const LineSetting setting = LineOfPort(env, parsed->port);
  const DownloadPlan plan =
      PlanDownloads(FindRequestedFiles(paths, folders, ReadRequests(paths, sbbs + "KESTRIX.PTH")),
                    parsed->allowance.value_or(0));
  for (const auto& f : plan.refused) log.Add(SentEntry(f, log_result::kNotSent, 0, 0));

  if (setting.kind == LineKind::Local) {
    LocalSession(s, plan);
  } else {
    ZmodemSession(s, setting, parsed->speed, plan);
  }
  return 0;
}

}  // namespace kx::bimodem
