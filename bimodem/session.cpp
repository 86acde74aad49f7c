#include "bimodem/session.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <functional>
#include <optional>

#include "bimodem/bbs_lists.h"
#include "bimodem/call_status.h"
#include "bimodem/caller_input.h"
#include "bimodem/child_process.h"
#include "bimodem/command_line.h"
#include "bimodem/confinement.h"
#include "bimodem/door_watch.h"
#include "bimodem/line.h"
#include "bimodem/log_writer.h"
#include "bimodem/notes.h"
#include "bimodem/progress.h"
#include "bimodem/progress_line.h"
#include "bimodem/settings.h"
#include "bimodem/system_log.h"
#include "bimodem/uploads.h"
#include "platform/files.h"
#include "platform/host/process_tree.h"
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
  e.direction = TransferLogRecord::kSent;
  e.file_path = file.dos_path;
  e.result = result;
  e.cps = result == TransferLogRecord::kNotSent ? std::int16_t{0} : CpsOf(bytes, elapsed_ms);
  e.file_date = DosDateOf(file.mtime);
  e.file_size = LogSizeOf(result == TransferLogRecord::kCompleted ? bytes : file.size);
  return e;
}

// The file name sz announces a host file by.
std::string Basename(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

// A host path from the root, as sz is handed its files.
std::string FromRoot(const FileSystem& files, const std::string& path) {
  if (path.starts_with('/')) return path;
  const auto here = RealPath(files, ".");
  if (!here) return path;
  return (*here == "/" ? "" : *here) + "/" + path;
}

// Ten CAN and ten backspaces, as lrzsz sends them: any ZMODEM program
// stops on it.
constexpr std::string_view kZmodemCancel = "\x18\x18\x18\x18\x18\x18\x18\x18\x18\x18\b\b\b\b\b\b\b\b\b\b";

constexpr std::string_view kUploadSpaceFull =
    "\r\nThe board's upload space is full: the file that did not fit and the files after it were not taken.\r\n";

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
  CallStatus& status;
  std::vector<std::string> rejects;
  std::optional<std::string> upload_folder;
  std::optional<SteadyTime> deadline;
  TransferConfinement* confinement = nullptr;  // for sz and rz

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

// Runs sz or rz on the line, its input from the line or through `input`;
// `handle` takes each event of its progress output and says whether the
// transfer moved on.
ChildOutcome RunOnLine(Line& line, const std::string& what, std::vector<std::string> argv, const std::string& cwd,
                       const Confinement& confinement, const ChildLimits& limits,
                       const std::function<bool(const ProgressEvent&)>& handle, CallerInput* input = nullptr) {
  TransferChild child;
  child.argv = std::move(argv);
  child.cwd = cwd;
  child.confinement = confinement.Fd();
  child.in_fd = input ? input->ChildFd() : line.In();
  child.out_fd = line.Out();
  line.PrepareForChild();
  ProgressParser parser;
  const ChildOutcome outcome = RunTransferChild(
      child, limits,
      [&](std::string_view piece) {
        Heard heard = Heard::Nothing;
        for (const auto& ev : parser.Feed(piece)) {
          if (ev.kind == ProgressKind::Closing) heard = Heard::Closing;
          if (handle(ev) && heard == Heard::Nothing) heard = Heard::Progress;
        }
        return heard;
      },
      input);
  for (const auto& ev : parser.Finish()) handle(ev);
  if (outcome.end == ChildEnd::TimeUp) Note("time is up, " + what + " was stopped");
  if (outcome.end == ChildEnd::DoorGone) Note("the door is gone, " + what + " was stopped");
  if (outcome.end == ChildEnd::Cancelled) Note("the caller cancelled, " + what + " was stopped");
  return outcome;
}

// One sz run for the whole batch, in request order; each file's record is
// written as soon as its outcome is known.
class BatchSender {
 public:
  BatchSender(Session& s, const std::vector<FoundFile>& batch)
      : s_(s), batch_(batch), sent_(batch.size()), current_(batch.size()) {}

  // True when sz ended after its closing exchange with the caller's
  // receiver, which then has nothing more to send.
  bool Run(Line& line) {
    const auto confinement = s_.confinement->For("sz", SenderRules(FindRunNeeds(s_.settings.sz, ""), Areas()));
    if (!confinement) {
      SettleTheRest();
      return false;
    }
    // sz hears the caller through us: it can miss a cancel while it streams,
    // and on a terminal of its own it would flush away its closing "OO" as it
    // ends, before the caller's receiver had read it.
    CallerInput input(line.In());
    const ChildOutcome outcome =
        RunOnLine(line, "sz", Command(), "", *confinement, {s_.settings.stall_ms, std::nullopt, s_.deadline},
                  [this](const ProgressEvent& ev) { return Handle(ev); }, &input);
    if (outcome.end == ChildEnd::Stalled) Note("sz stalled and was stopped");
    SettleTheRest();
    return closed_ && outcome.end == ChildEnd::Exited && outcome.status == 0;
  }

 private:
  struct Sent {
    bool settled = false;
    SteadyTime started;
    long long bytes = 0;
  };

  // The area folders the batch is read from.
  std::vector<std::string> Areas() const {
    std::vector<std::string> areas;
    for (const auto& f : batch_)
      if (std::find(areas.begin(), areas.end(), f.area) == areas.end()) areas.push_back(f.area);
    return areas;
  }

  std::vector<std::string> Command() const {
    std::vector<std::string> argv = {s_.settings.sz, "-b"};
    for (const auto& f : batch_) argv.push_back(FromRoot(s_.paths.Files(), f.host_path));
    return argv;
  }

  bool Handle(const ProgressEvent& ev) {
    switch (ev.kind) {
      case ProgressKind::FileStart: return StartFile(ev.name);
      case ProgressKind::Bytes: return CountBytes(ev);
      case ProgressKind::FileEnd: Settle(current_, TransferLogRecord::kCompleted, ev.bytes); return true;
      case ProgressKind::Skipped: Settle(current_, TransferLogRecord::kNotSent, 0); return true;
      case ProgressKind::Refused:
      case ProgressKind::WriteFailed:
      case ProgressKind::Closing: return false;
      case ProgressKind::SessionEnd: closed_ = true; return true;
    }
    return false;
  }

  // sz names the next file it sends; the one before it was cut off, and
  // any it passed over without a word here could not be opened.
  bool StartFile(const std::string& name) {
    std::size_t j = next_;
    while (j < batch_.size() && Basename(batch_[j].host_path) != name) ++j;
    if (j == batch_.size()) return false;
    if (current_ < batch_.size()) Settle(current_, TransferLogRecord::kAborted, sent_[current_].bytes);
    for (std::size_t k = next_; k < j; ++k) Settle(k, TransferLogRecord::kNotSent, 0);
    current_ = j;
    next_ = j + 1;
    sent_[j].started = Clock::now();
    const std::string& dos_path = batch_[j].dos_path;
    const std::string dos_name = dos_path.substr(dos_path.find_last_of('\\') + 1);
    ShowProgress(shown_.Start("sending " + dos_name, batch_[j].size, sent_[j].started));
    s_.status.Start(dos_name, batch_[j].size, TransferLogRecord::kSent);
    return true;
  }

  bool CountBytes(const ProgressEvent& ev) {
    if (current_ >= batch_.size() || ev.bytes <= sent_[current_].bytes) return false;
    sent_[current_].bytes = ev.bytes;
    ShowProgress(shown_.Update(ev.bytes, ev.total, Clock::now()));
    s_.status.Update(ev.bytes, ev.total);
    return true;
  }

  void Settle(std::size_t i, char result, long long bytes) {
    if (i >= batch_.size() || sent_[i].settled) return;
    sent_[i].settled = true;
    if (i == current_) {
      ShowProgress(shown_.End(bytes, Clock::now()));
      s_.status.End(bytes);
    }
    s_.log.Add(SentEntry(batch_[i], result, bytes, MsBetween(sent_[i].started, Clock::now())));
  }

  // The file sz was on when it ended was cut off; the rest were not sent.
  void SettleTheRest() {
    if (current_ < batch_.size()) Settle(current_, TransferLogRecord::kAborted, sent_[current_].bytes);
    for (std::size_t k = 0; k < batch_.size(); ++k) Settle(k, TransferLogRecord::kNotSent, 0);
  }

  Session& s_;
  const std::vector<FoundFile>& batch_;
  std::vector<Sent> sent_;
  std::size_t current_;  // none yet: batch_.size()
  std::size_t next_ = 0;
  bool closed_ = false;
  ProgressLine shown_;
};

// One rz run in the empty private folder, protected, so the sender can
// neither overwrite nor append; restricted to names below that folder. It
// runs without -R: that level refuses every name that starts with a dot by
// cancelling the whole batch, while the default level refuses only names
// with "../" or a leading "/". Every file rz names is settled once the next
// begins, when rz has closed it.
class UploadReceiver {
 public:
  UploadReceiver(Session& s, UploadFolder& uploads) : s_(s), uploads_(uploads) {}

  void Run(Line& line) {
    const std::string& folder = uploads_.PrivateFolder();
    const auto confinement = s_.confinement->For("rz", ReceiverRules(FindRunNeeds(s_.settings.rz, folder), folder));
    if (!confinement) return;
    line.SendText(UploadText(s_.settings.upload_wait_ms), static_cast<int>(s_.settings.stall_ms));
    ChildOutcome outcome;
    try {
      // -vvv: rz tells when it has the sender's end, which it tells no other way.
      outcome = RunOnLine(line, "rz", {s_.settings.rz, "-vvv", "-b", "-p"}, folder, *confinement,
                          {s_.settings.stall_ms, s_.settings.upload_wait_ms, s_.deadline},
                          [this](const ProgressEvent& ev) { return Handle(ev); });
    } catch (const UploadSpaceFull&) {
      outcome.status = 1;
    }
    // A file size limit ends rz by its signal.
    if (outcome.status == 128 + SIGXFSZ && current_) current_->no_space = true;
    if (current_ && current_->no_space) {
      CancelTheRest(line);
      return;
    }
    if (outcome.end == ChildEnd::Stalled)
      Note(any_ ? "rz stalled and was stopped" : "no upload began in time, rz was stopped");
    if (outcome.end == ChildEnd::Closed) Note("the caller's closing \"OO\" did not come, rz was stopped");
    // rz cancels as it gives up, but on a terminal its last flush can throw
    // the cancel away, and the caller's sender would wait for a minute. One
    // stopped after the closing exchange gave up nothing.
    if (outcome.status != 0 && outcome.end != ChildEnd::Closed) line.SendText(kZmodemCancel, 1000);
    SettleCurrent();
    SettleUnnamed();
  }

 private:
  // rz could not write a file out; what comes after it would not fit either.
  struct UploadSpaceFull {};

  struct Current {
    std::string name;
    std::optional<long long> total;
    SteadyTime started;
    long long bytes = 0;
    bool refused = false;
    bool no_space = false;
  };

  // The caller's sender is cancelled and, once it has stopped, told why;
  // the file cut off is aborted and the files after it are not taken.
  void CancelTheRest(Line& line) {
    line.SendText(kZmodemCancel, 1000);
    Note("the upload space is full, the rest of the batch was cancelled");
    SettleCurrent();
    SettleUnnamed();
    line.DropUntilQuiet();
    line.SendText(kUploadSpaceFull, static_cast<int>(s_.settings.stall_ms));
  }

  bool Handle(const ProgressEvent& ev) {
    switch (ev.kind) {
      case ProgressKind::FileStart: StartFile(ev.name); return true;
      case ProgressKind::Bytes: return CountBytes(ev);
      case ProgressKind::Skipped: return SettleSkipped(ev.name);
      case ProgressKind::Refused:
        if (current_) current_->refused = true;
        return true;
      case ProgressKind::WriteFailed:
        if (current_) current_->no_space = true;
        throw UploadSpaceFull{};
      case ProgressKind::FileEnd:
      case ProgressKind::SessionEnd: return true;
      case ProgressKind::Closing: return false;
    }
    return false;
  }

  void StartFile(const std::string& name) {
    SettleCurrent();
    current_ = Current{name, std::nullopt, Clock::now()};
    ShowProgress(shown_.Start("receiving " + Quoted(name), -1, current_->started));
    s_.status.Start(name, -1, TransferLogRecord::kReceived);
    any_ = true;
  }

  bool CountBytes(const ProgressEvent& ev) {
    if (!current_) return false;
    if (ev.total >= 0) current_->total = ev.total;
    if (ev.bytes <= current_->bytes) return false;
    current_->bytes = ev.bytes;
    ShowProgress(shown_.Update(ev.bytes, ev.total, Clock::now()));
    s_.status.Update(ev.bytes, ev.total);
    return true;
  }

  // rz skips a name under which a file stands: one of this batch in the
  // private folder, or one outside it.
  bool SettleSkipped(const std::string& name) {
    if (name.empty()) return false;
    SettleCurrent();
    s_.log.Add(uploads_.Settle({name, Arrival::How::Skipped, std::nullopt, 0}));
    any_ = true;
    return true;
  }

  void SettleCurrent() {
    if (!current_) return;
    ShowProgress(shown_.End(current_->bytes, Clock::now()));
    s_.status.End(current_->bytes);
    Arrival arrival;
    arrival.sent_name = current_->name;
    arrival.how = current_->refused ? Arrival::How::Refused : Arrival::How::Received;
    arrival.announced = current_->total;
    arrival.elapsed_ms = MsBetween(current_->started, Clock::now());
    arrival.received = current_->bytes;
    arrival.no_space = current_->no_space;
    s_.log.Add(uploads_.Settle(arrival));
    current_.reset();
  }

  // Whatever rz wrote without naming it.
  void SettleUnnamed() {
    for (const auto& entry : uploads_.Waiting())
      s_.log.Add(uploads_.Settle({entry, Arrival::How::Received, std::nullopt, 0}));
  }

  Session& s_;
  UploadFolder& uploads_;
  std::optional<Current> current_;
  bool any_ = false;
  ProgressLine shown_;
};

long long BatchBytes(const DownloadPlan& plan) {
  long long bytes = 0;
  for (const auto& f : plan.send) bytes += f.size;
  return bytes;
}

// The batch goes by sz, or only its records when nothing can be sent. True
// when sz ended after its closing exchange.
bool SendDownloads(Session& s, Line& line, const DownloadPlan& plan) {
  if (s.Ended() || line.Lost() || plan.send.empty()) {
    for (const auto& f : plan.send) s.log.Add(SentEntry(f, TransferLogRecord::kNotSent, 0, 0));
    line.SendText(BatchText(0, 0, "", ""), static_cast<int>(s.settings.stall_ms));
    return false;
  }
  line.SendText(BatchText(plan.send.size(), BatchBytes(plan), "Sending", "by ZMODEM"),
                static_cast<int>(s.settings.stall_ms));
  return BatchSender(s, plan.send).Run(line);
}

// Without the confinement that is required, no transfer program runs, and
// the caller is told so in one line.
void RefuseTransfers(Session& s, Line& line, const DownloadPlan& plan) {
  for (const auto& f : plan.send) s.log.Add(SentEntry(f, TransferLogRecord::kNotSent, 0, 0));
  line.SendText("Transfers are not available now: nothing was sent or received.\r\n",
                static_cast<int>(s.settings.stall_ms));
}

void ZmodemSession(Session& s, const LineSetting& setting, std::optional<long long> speed, const DownloadPlan& plan) {
  Line line(setting, speed);
  line.DropUntilQuiet();
  if (!s.confinement->MayRun()) {
    RefuseTransfers(s, line, plan);
    return;
  }
  const bool closed = SendDownloads(s, line, plan);
  // A sender's last bytes would spoil the receiver's start; after a closing
  // exchange only what already waits is left to clear.
  if (closed) {
    line.DropWaiting();
  } else {
    line.DropUntilQuiet();
  }
  if (!s.upload_folder || s.Ended() || line.Lost()) return;
  std::optional<UploadFolder> uploads;
  if (!OpenUploads(s, uploads)) return;
  UploadReceiver(s, *uploads).Run(line);
  // What the caller's sender leaves behind must not become the first key
  // the door reads after the transfer.
  line.DropUntilQuiet();
}

// A copy that replaces an older one only once it is whole.
bool CopyOver(FileSystem& files, const std::string& from, const std::string& to) {
  const std::string temp = to + ".bimodem-part";
  files.Unlink(temp);
  if (!CopyNew(files, from, temp)) return false;
  if (files.Rename(temp, to, true) != 0) {
    files.Unlink(temp);
    return false;
  }
  return true;
}

std::vector<std::string> RegularFiles(const FileSystem& files, const std::string& host_folder) {
  std::vector<std::string> names;
  for (const auto& name : ListFolder(files, host_folder))
    if (IsRegularFile(files, host_folder + "/" + name)) names.push_back(name);
  return names;
}

// The sysop's own downloads: copied into the local download folder, made
// when missing.
void CopyDownloads(Session& s, const DownloadPlan& plan) {
  FileSystem& files = s.paths.Files();
  const std::string& dos_target = s.settings.local_download_dir;
  const std::string text = BatchText(plan.send.size(), BatchBytes(plan), "Copying", "into " + dos_target);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);

  std::string target = s.paths.ToHost(WithBackslash(dos_target));
  while (target.size() > 1 && target.back() == '/') target.pop_back();
  if (!plan.send.empty()) files.MakeDir(target, 0755);
  for (const auto& f : plan.send) {
    if (s.Ended()) {
      s.log.Add(SentEntry(f, TransferLogRecord::kNotSent, 0, 0));
      continue;
    }
    const auto started = Clock::now();
    const std::string name = f.dos_path.substr(f.dos_path.find_last_of('\\') + 1);
    const bool ok = CopyOver(files, f.host_path, target + "/" + name);
    s.log.Add(SentEntry(f, ok ? TransferLogRecord::kCompleted : TransferLogRecord::kAborted,
                        ok ? f.size : 0, MsBetween(started, Clock::now())));
  }
}

// The files of the local upload folder, each copied into the private
// folder with its time and taken as an upload; the originals stay.
void CopyLocalUploads(Session& s, const std::string& source_dos) {
  FileSystem& files = s.paths.Files();
  const auto source = HostFolderOf(s.paths, source_dos);
  if (!source) {
    Note("no uploads: the local upload folder is not there: " + source_dos);
    return;
  }
  std::optional<UploadFolder> uploads;
  if (!OpenUploads(s, uploads)) return;
  for (const auto& name : RegularFiles(files, *source)) {
    if (s.Ended()) break;
    const std::string from = *source + "/" + name;
    FileInfo info;
    if (files.Stat(from, info) != 0) continue;
    const auto started = Clock::now();
    const std::string to = uploads->PrivateFolder() + "/" + name;
    const bool copied = CopyNew(files, from, to);
    if (copied) files.SetModified(to, info.modified_s, info.modified_ns);
    Arrival arrival{name, Arrival::How::Received, std::nullopt, MsBetween(started, Clock::now())};
    if (copied) arrival.announced = static_cast<long long>(info.size);
    s.log.Add(uploads->Settle(arrival));
  }
}

// The sysop's own session: the same batch and the same upload rules, with
// folders in place of the line.
void LocalSession(Session& s, const DownloadPlan& plan) {
  CopyDownloads(s, plan);
  const auto& source_dos = s.settings.local_upload_dir;
  if (!source_dos || !s.upload_folder || s.Ended()) return;
  CopyLocalUploads(s, *source_dos);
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
// that starts us holds the lock itself: our parent, or further up when a
// wrapper script runs us without exec.
void RefuseAFolderInUse(const DosPaths& paths, const std::string& sbbs) {
  const auto holder = NodeLock::Holder(paths, sbbs);
  if (!holder || IsAncestor(*holder)) return;
  throw RuntimeError("the SuperBBS folder " + sbbs + " is in use" +
                     (*holder > 0 ? " by process " + std::to_string(*holder) : std::string()));
}

}  // namespace

int RunBimodem(const std::vector<std::string>& args, const Environment& env, FileSystem& files) {
  const auto parsed = ParseBimodemArgs(args);
  if (!parsed) {
    std::fprintf(stderr, "%s\n", std::string(kBimodemUsage).c_str());
    return 2;
  }
  const auto started = Clock::now();
  DosPaths paths(env, files);
  const std::string sbbs = DosFolderOf(parsed->log_path);
  RefuseAFolderInUse(paths, sbbs);
  TransferLog log(paths, parsed->log_path);
  const BimodemSettings settings = ReadBimodemSettings(env);

  const auto folders = ReadFolderList(paths, sbbs + "KESTRIX.DIR");
  CallStatus status(paths, sbbs);
  Session s{settings, paths, log, status, ReadFolderList(paths, sbbs + "KESTRIX.REJ"), settings.upload_dir,
            std::nullopt};
  if (!s.upload_folder && !folders.empty()) s.upload_folder = folders.front();
  // A day is more than any call has; it keeps the sum far from overflow.
  if (parsed->minutes) s.deadline = started + std::chrono::minutes(std::min(*parsed->minutes, 24LL * 60));

  const LineSetting setting = LineOfPort(env, parsed->port);
  const DownloadPlan plan =
      PlanDownloads(FindRequestedFiles(paths, folders, ReadRequests(paths, sbbs + "KESTRIX.PTH")),
                    parsed->allowance.value_or(0));
  for (const auto& f : plan.refused) log.Add(SentEntry(f, TransferLogRecord::kNotSent, 0, 0));

  if (setting.kind == LineKind::Local) {
    LocalSession(s, plan);
  } else {
    TransferConfinement confinement(settings.confinement, ProbeLandlock(),
                                    [&](const std::string& text) { NoteInSystemLog(paths, sbbs, text); });
    s.confinement = &confinement;
    ZmodemSession(s, setting, parsed->speed, plan);
  }
  return 0;
}

}  // namespace kx::bimodem
