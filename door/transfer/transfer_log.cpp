#include "door/transfer/transfer_log.h"

#include <cerrno>
#include <functional>
#include <optional>

#include "door/session/call_state.h"
#include "door/session/command_tail.h"
#include "door/terminal/input.h"
#include "door/terminal/output.h"
#include "door/terminal/port.h"
#include "door/transfer/journal.h"
#include "door/transfer/report.h"
#include "door/transfer/system_log.h"
#include "hostdata/host_files.h"
#include "platform/bytes.h"
#include "platform/file_lock.h"
#include "platform/numtext.h"
#include "platform/runtime_error.h"
#include "platform/text.h"

namespace kx {

namespace {

constexpr char kNoDescription[] = "*** No description given at upload ***";
// A sender's last bytes can be held back by TCP's delayed acknowledgements
// for up to 200 ms.
constexpr int kSettleQuietMs = 250;
constexpr int kSettleLimitMs = 3000;

// A list that cannot be changed costs only its own update: the sysop is told
// which and why, on the console and in the system log, and the record's
// credits to the caller still count.
void ListNotUpdated(SessionContext& ctx, const RuntimeError& error) {
  const std::string text = ctx.ProgramName + ": list not updated: " + error.what();
  ctx.platform.screen.Write("\xFE " + text + "\r\n");
  WriteLogEntry(ctx, text);
}

std::optional<LockedList> OpenList(SessionContext& ctx, const std::string& files_bbs,
                                   LockedList::IfMissing if_missing) {
  auto known = ctx.ListPlaces.find(files_bbs);
  if (known == ctx.ListPlaces.end())
    known = ctx.ListPlaces.emplace(files_bbs, SessionContext::ListPlace{ctx.platform.paths.ToHost(files_bbs), {}}).first;
  return LockedList::Open(ctx.platform.paths.Files(), known->second.host, files_bbs, if_missing, &known->second.real);
}

// A sync waits for every write to the file, whichever descriptor made it,
// so the file is opened again for it; one removed since holds nothing of
// the call's to wait for.
void SyncFile(FileSystem& files, const SessionContext::FilePlace& place) {
  const int fd = files.Open(place.host, open_flag::kWrite, 0);
  if (fd == -ENOENT) return;
  if (fd < 0) FileFailure("cannot write", place.dos, place.host, -fd);
  const int r = files.Sync(fd);
  files.Close(fd);
  // A file that cannot be synced (a pipe) has nothing on a disk to wait for.
  if (r != 0 && r != -EINVAL) FileFailure("cannot write", place.dos, place.host, -r);
}

// The crediting's changes on the disk, before the log and the journal that
// would redo them go: every list changed, its journal, the caller's record
// and SYSTEM.LOG, each flushed once. Until then every process sees them,
// which is all a killed door needs.
void FlushCredits(SessionContext& ctx) {
  FileSystem& files = ctx.platform.paths.Files();
  for (const auto& [real, dos] : ctx.ListsToFlush) LockedList::Flush(files, real, dos);
  ctx.ListsToFlush.clear();
  if (!TestMode(ctx)) SyncFile(files, ctx.ExitInfoPlace);
  SyncFile(files, ctx.SystemLogPlace);
}

// The caller's record written back in place, whole or not at all.
void WriteCallersRecord(SessionContext& ctx) {
  DosFile file = ctx.ExitInfoPlace.Open(ctx.platform.paths.Files(), OpenMode::Update);
  WriteExitInfo(file, ctx.ExitInfo);
  file.Close();
}

void AddCredit(ExitInfoRecord& caller, std::size_t counter, std::int32_t size) {
  caller.SetCounter(counter, CreditKb(caller.Counter(counter), size));
}

void CountOne(ExitInfoRecord& caller, std::size_t counter) {
  caller.SetCounter(counter, Clamp16(static_cast<long long>(caller.Counter(counter)) + 1));
}

// The record's own values, before anything is credited.
CreditedTransfer Reported(const TransferLogRecord& record, const std::string& name) {
  CreditedTransfer transfer;
  // An upload refused before it had a DOS name is shown as the caller sent it.
  transfer.Name = name.empty() && record.Direction == TransferLogRecord::kReceived ? record.SentName : name;
  transfer.Direction = record.Direction;
  transfer.Result = record.Result;
  transfer.Cps = record.Cps;
  transfer.FileDate = record.FileDate;
  transfer.FileSize = record.FileSize;
  return transfer;
}

// What a record of the log gives, worked out the same way by the call and
// by a later start-up that finishes the log.
enum class Credit { None, Upload, Download };

struct LogEntry {
  TransferLogRecord record;
  std::string directory;
  std::string name;
  Credit credit = Credit::None;
};

// Record `index` of the log; nothing past its last whole record.
std::optional<std::string> ReadLogRecord(DosFile& log, std::uint32_t index) {
  std::string raw = log.ReadAt(static_cast<std::int64_t>(index) * static_cast<std::int64_t>(TransferLogRecord::kSize),
                               TransferLogRecord::kSize);
  if (raw.size() < TransferLogRecord::kSize) return std::nullopt;
  return raw;
}

LogEntry Examine(const std::string& raw, std::optional<SentKey>& last_sent) {
  LogEntry entry{TransferLogRecord::Decode(raw), {}, {}, Credit::None};
  const TransferLogRecord& record = entry.record;
  entry.directory = record.FilePath;
  SplitPath(entry.directory, entry.name);
  if (record.Direction == TransferLogRecord::kReceived) {
    // A record without a file name names no file that could be listed.
    if (record.Result == TransferLogRecord::kCompleted && !entry.name.empty()) entry.credit = Credit::Upload;
  } else if (record.Direction == TransferLogRecord::kSent) {
    const SentKey key{entry.directory + entry.name, record.FileSize, record.Cps};
    if (record.Result == TransferLogRecord::kCompleted && record.Cps > 0 && (!last_sent || *last_sent != key))
      entry.credit = Credit::Download;
    last_sent = key;
  }
  return entry;
}

// The caller's record once the entry's credit is made.
ExitInfoRecord Credited(const ExitInfoRecord& before, const LogEntry& entry) {
  ExitInfoRecord after = before;
  const std::int32_t size = entry.record.FileSize;
  if (entry.credit == Credit::Upload) {
    AddCredit(after, ExitInfoRecord::kUploadKb, size);
    CountOne(after, ExitInfoRecord::kUploads);
  } else if (entry.credit == Credit::Download) {
    AddCredit(after, ExitInfoRecord::kDownloadKb, size);
    AddCredit(after, ExitInfoRecord::kTodayDownloadKb, size);
    CountOne(after, ExitInfoRecord::kDownloads);
  }
  return after;
}

// The entry's line of the system log, as the call writes it when it credits
// the caller.
std::string EntryText(const LogEntry& entry) {
  return entry.credit == Credit::Upload ? "Upload-B " + entry.directory + ListName(entry.name)
                                        : "Download-B " + entry.directory + entry.name;
}

// A list's change under its lock, as `by`'s: nothing when the list's journal
// shows it made already, or when there is none to make. A list that cannot
// be changed is said and passed over.
void ChangeList(SessionContext& ctx, const std::string& files_bbs, LockedList::IfMissing if_missing,
                const std::function<std::optional<ListPatch>(const LockedList&)>& make_patch,
                const ListChanger& by) {
  try {
    std::optional<LockedList> list = OpenList(ctx, files_bbs, if_missing);
    if (!list) return;
    if (!by.node.empty() && list->LastChange(by.node) == by.id) return;
    if (std::optional<ListPatch> patch = make_patch(*list)) {
      ctx.ListsToFlush.emplace(list->HostPath(), files_bbs);
      ApplyPatch(*list, *patch, by);
    }
  } catch (const RuntimeError& error) {
    ListNotUpdated(ctx, error);
  }
}

// Who a record's credit reaches: the caller on line, or, for a call cut
// short, nobody: its list side is still made and the credit named.
enum class CreditTo { Caller, Nobody };

// The list side of a record: the upload's line (the caller asked for a
// description when one is there to ask, else the no-description text) or
// the download's count (not under "/N"), as the change `by`. Made once
// however often it is asked for. Returns the name as the report shows it.
std::string MakeListSide(SessionContext& ctx, const LogEntry& entry, CreditTo to, const ListChanger& by) {
  if (entry.credit == Credit::Upload) {
    const bool described = entry.record.Description.substr(0, 5) != std::string(5, ' ');
    const std::string description =
        described || to == CreditTo::Caller ? entry.record.Description : std::string(kNoDescription);
    return AddUploadEntry(ctx, entry.directory, entry.name, description, by);
  }
  if (!HasSwitch(ctx, "/N")) RaiseDownloadCounter(ctx, entry.directory + "FILES.BBS", entry.name, by);
  return entry.name;
}

using Naming = CreditJournal::Naming;

std::string CallerOf(const TransferJournalRecord& journal) {
  return journal.UserName.empty() ? "its caller" : journal.UserName;
}

// The line naming the entry's credit that its caller cannot be given;
// "may not have been" when the caller's record no longer tells.
std::string NotCreditedText(const SessionContext& ctx, const TransferJournalRecord& journal, const LogEntry& entry,
                            Naming named) {
  const std::string caller = CallerOf(journal);
  return ctx.ProgramName + ": " + (entry.credit == Credit::Upload ? "Upload-B " : "Download-B ") + entry.directory +
         entry.name + " of a call cut short " +
         (named == Naming::Perhaps ? "may not have been credited to " : "not credited to ") + caller;
}

std::int64_t SystemLogSize(const SessionContext& ctx) {
  FileInfo info;
  const int r = ctx.platform.paths.Files().Stat(ctx.SystemLogPlace.host, info);
  // Removed since: the next line begins it anew.
  if (r == -ENOENT) return 0;
  if (r != 0) FileFailure("cannot read", ctx.SystemLogPlace.dos, ctx.SystemLogPlace.host, -r);
  return info.size;
}

// Whether SYSTEM.LOG holds the line `text` after `from`, the size it had
// before the line was to be written: other nodes write to it meanwhile, and
// a start-up that was stopped after writing it must not write it again.
bool InSystemLog(const SessionContext& ctx, std::int64_t from, const std::string& text) {
  std::string after;
  try {
    DosFile log = ctx.SystemLogPlace.Open(ctx.platform.paths.Files(), OpenMode::Input);
    const std::int64_t size = log.Length();
    // A log begun anew since has no line of ours.
    if (from < 0 || from > size) return false;
    after = log.ReadAt(from, static_cast<std::size_t>(size - from));
  } catch (const RuntimeError&) {
    // A log that cannot be read back: a line twice is better than none.
    return false;
  }
  const std::string tail = "  " + ListText(text);
  for (std::size_t at = 0; at < after.size();) {
    std::size_t end = after.find('\n', at);
    if (end == std::string::npos) end = after.size();
    std::string_view line(after.data() + at, end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.ends_with(tail)) return true;
    at = end + 1;
  }
  return false;
}

// The line telling the sysop of an upload that was not taken, with the
// call's other lines, its time and its caller; none for any other record.
// A name the caller's program sent goes in quoted, its controls escaped.
std::optional<std::string> NotTakenText(const SessionContext& ctx, const TransferJournalRecord& journal,
                                        const LogEntry& entry) {
  const TransferLogRecord& record = entry.record;
  if (record.Direction != TransferLogRecord::kReceived || record.Result == TransferLogRecord::kCompleted)
    return std::nullopt;
  std::string why = "not taken";
  if (record.Result == TransferLogRecord::kAborted)
    why = "cut off";
  else if (record.Result == TransferLogRecord::kDuplicate)
    why = "refused: a file of that name is already there";
  else if (record.Result == TransferLogRecord::kRefused)
    why = "refused";
  const std::string file = entry.name.empty() ? Quoted(record.SentName) : entry.directory + entry.name;
  return ctx.ProgramName + ": Upload-B " + file + " from " + CallerOf(journal) + " " + why;
}

// Record `index`'s line `text`, written once however often the crediting is
// cut short: SYSTEM.LOG's size is noted first, and a start-up that finds it
// noted looks for the line before writing it.
void WriteOnce(SessionContext& ctx, CreditJournal& journal, std::uint32_t index, const std::string& text) {
  const TransferJournalRecord& state = journal.State();
  const bool noted = state.Pending && state.Next == index && state.Named != Naming::Undecided;
  if (!noted) journal.Pending(index, ctx.ExitInfo, ctx.ExitInfo, Naming::None, SystemLogSize(ctx));
  if (!noted || !InSystemLog(ctx, journal.State().LogFrom, text)) WriteLogEntry(ctx, text);
  journal.Done(index + 1);
}

// One record of a log as the call credits it: its list side, its line in
// the system log and the caller's record, the journal around them, so a
// door killed at any point leaves what the next start-up needs.
CreditedTransfer CreditRecord(SessionContext& ctx, CreditJournal& journal, std::uint32_t index,
                              const LogEntry& entry) {
  CreditedTransfer transfer = Reported(entry.record, entry.name);
  if (entry.credit == Credit::None) {
    if (const std::optional<std::string> text = NotTakenText(ctx, journal.State(), entry))
      WriteOnce(ctx, journal, index, *text);
    return transfer;
  }
  const ExitInfoRecord after = Credited(ctx.ExitInfo, entry);
  journal.Pending(index, ctx.ExitInfo, after, Naming::Undecided, 0);
  transfer.Name = MakeListSide(ctx, entry, CreditTo::Caller, journal.Changer(index));
  transfer.CreditedBytes = entry.record.FileSize;
  WriteLogEntry(ctx, EntryText(entry));
  ctx.ExitInfo = after;
  if (!TestMode(ctx)) WriteCallersRecord(ctx);
  journal.Done(index + 1);
  return transfer;
}

// The names a log left by a cut-short call is kept under, the first free one
// taken, so no kept log ever replaces another: KESTRIX.IC0 to KESTRIX.999,
// then, for a node whose sysop never clears them, KESTRIX.1000 on.
std::string KeptLogPath(const SessionContext& ctx, std::uint32_t k) {
  const std::string number = Digits(k);
  const std::string lead = number.size() < 3 ? std::string("IC").substr(0, 3 - number.size()) : std::string();
  return ctx.SbbsDir + "KESTRIX." + lead + number;
}

// The line saying where the log is kept; `noted`: a start-up before may have
// written it after `from` already.
void SayKept(SessionContext& ctx, std::uint32_t k, std::int64_t from, bool noted) {
  const std::string text = ctx.ProgramName + ": Transfer log of a call cut short kept as " + KeptLogPath(ctx, k);
  if (noted && InSystemLog(ctx, from, text)) return;
  WriteLogEntry(ctx, text);
}

// The name is noted before the log takes it, so a start-up stopped between
// the two finds the log under its new name, or under both where the rename
// was a link and an unlink.
void KeepLog(SessionContext& ctx, CreditJournal& journal) {
  for (std::uint32_t k = 0;; ++k) {
    const std::string kept = KeptLogPath(ctx, k);
    if (DosFileExists(ctx.platform.paths, kept)) continue;
    const std::int64_t from = SystemLogSize(ctx);
    journal.Keeping(k, from);
    if (!RenameDosFileIfFree(ctx.platform.paths, ctx.TransferLogPath, kept)) continue;
    SayKept(ctx, k, from, false);
    return;
  }
}

bool SameFile(const SessionContext& ctx, const std::string& dos_a, const std::string& dos_b) {
  FileSystem& files = ctx.platform.paths.Files();
  FileInfo a, b;
  return files.Stat(ctx.platform.paths.ToHost(dos_a), a) == 0 && files.Stat(ctx.platform.paths.ToHost(dos_b), b) == 0 &&
         a.SameFile(b);
}

// Whether the pending record's credit reached EXITINFO.BBS, told by the
// record the BBS has there now: the same caller with the counters after
// the credit, or with those before it.
Naming NamingOfTheCallsRecord(const SessionContext& ctx, const TransferJournalRecord& journal) {
  const std::string now = ctx.ExitInfo.raw.substr(ExitInfoRecord::kUploads, TransferJournalRecord::kCountersSize);
  if (journal.UserName.empty() || ctx.ExitInfo.UserName() != journal.UserName) return Naming::Perhaps;
  if (now == journal.CountersAfter) return Naming::None;
  if (now == journal.CountersBefore) return Naming::NotCredited;
  return Naming::Perhaps;
}

// One record of a cut-short call's log, at start-up: its list side made if
// its list's journal does not show it made, and its credit named unless the
// caller's record showed it given when the call was cut short. How it is
// named is decided once and noted with SYSTEM.LOG's size, so however often
// this is cut short the line is written once.
void FinishRecord(SessionContext& ctx, CreditJournal& journal, std::uint32_t index, const LogEntry& entry) {
  const TransferJournalRecord state = journal.State();
  const bool pending = state.Pending && state.Next == index;
  const bool noted = pending && state.Named != Naming::Undecided;
  Naming named = Naming::NotCredited;
  if (noted)
    named = state.Named;
  else if (pending)
    named = NamingOfTheCallsRecord(ctx, state);
  const std::int64_t from = noted ? state.LogFrom : SystemLogSize(ctx);
  if (!noted) journal.Pending(index, ctx.ExitInfo, ctx.ExitInfo, named, from);
  MakeListSide(ctx, entry, CreditTo::Nobody, journal.Changer(index));
  if (named != Naming::None) {
    const std::string text = NotCreditedText(ctx, state, entry, named);
    if (!noted || !InSystemLog(ctx, from, text)) WriteLogEntry(ctx, text);
  }
  journal.Done(index + 1);
}

}  // namespace

void SplitPath(std::string& path, std::string& name) {
  std::size_t zero = path.find('\0');
  // A path that fills its field without an end byte is taken whole.
  path = zero == std::string::npos ? TrimRight(path) : path.substr(0, zero);
  std::size_t slash = path.rfind('\\');
  if (slash == std::string::npos) {
    name = path;
    path.clear();
  } else {
    name = path.substr(slash + 1);
    path.erase(slash + 1);
  }
}

std::string AskDescription(SessionContext& ctx, const std::string& padded_name) {
  // What the caller's program still sends after the transfer (its last
  // bytes held back by TCP, a protocol's bytes after an error) must never
  // become a description: before the call's first prompt the line is let go
  // quiet long enough for those delays. Keys typed after a prompt count.
  if (!ctx.LineSettled && RemoteSession(ctx) && !ctx.CallEnding && !ctx.platform.fossil.StopRequested())
    DropUntilQuiet(ctx, ctx.PortNumber, kSettleQuietMs, kSettleLimitMs);
  ctx.LineSettled = true;
  SetCallState(ctx, CallState::Description);
  const std::string lead = "Please describe ";
  const std::string typed =
      EnterLine(ctx, {lead + padded_name + ": ;", kListDescriptionSize, lead.size(), padded_name.size()});
  SetCallState(ctx, CallState::Summary);
  return typed.empty() ? kNoDescription : typed;
}

std::string AddUploadEntry(SessionContext& ctx, const std::string& directory, const std::string& name,
                           std::string description, const ListChanger& by) {
  const std::string files_bbs = directory + "FILES.BBS";
  const std::string list_name = ListName(name);
  // Opened first, as the list always was, so a list that cannot be written
  // is found before the caller is asked; its lock is taken only for the
  // write, never while the caller types.
  try {
    OpenList(ctx, files_bbs, LockedList::IfMissing::Create);
  } catch (const RuntimeError& error) {
    ListNotUpdated(ctx, error);
    return list_name;
  }
  if (description.substr(0, 5) == std::string(5, ' '))
    description = Fixed(AskDescription(ctx, list_name), TransferLogRecord::kDescriptionSize);
  ChangeList(
      ctx, files_bbs, LockedList::IfMissing::Create,
      [&](const LockedList& list) { return std::optional<ListPatch>(UploadLinePatch(list, list_name, description)); },
      by);
  return list_name;
}

void RaiseDownloadCounter(SessionContext& ctx, const std::string& files_bbs, const std::string& name,
                          const ListChanger& by) {
  if (name.empty()) return;
  ChangeList(
      ctx, files_bbs, LockedList::IfMissing::Skip,
      [&](const LockedList& list) { return DownloadCountPatch(list, name); }, by);
}

std::int16_t CreditKb(std::int16_t counter, std::int32_t size) {
  // A negative size is no transfer worth crediting.
  if (size < 0) return counter;
  return Clamp16(RoundHalfEven(static_cast<double>(counter) + static_cast<double>(size) / 1024.0));
}

void ProcessTransferLog(SessionContext& ctx) {
  SetCallState(ctx, CallState::Summary);
  DosFile log(ctx.platform.paths, ctx.TransferLogPath, OpenMode::Random);
  CreditJournal journal = CreditJournal::Start(ctx);
  if (log.Length() > 0) {
    ShowReportHeader(ctx);
    std::optional<SentKey> last_sent;
    for (std::uint32_t index = 0;; ++index) {
      const std::optional<std::string> raw = ReadLogRecord(log, index);
      if (!raw) break;
      const LogEntry entry = Examine(*raw, last_sent);
      const char direction = entry.record.Direction;
      if (direction == TransferLogRecord::kReceived || direction == TransferLogRecord::kSent)
        ShowReportLine(ctx, CreditRecord(ctx, journal, index, entry));
    }
  }
  if (!TestMode(ctx)) WriteCallersRecord(ctx);
  FlushCredits(ctx);
  log.Close();
  if (!TestMode(ctx)) {
    DeleteDosFile(ctx.platform.paths, ctx.TransferLogPath);
    journal.Remove(ctx);
  }
}

void BeginCreditJournal(SessionContext& ctx) { CreditJournal::Start(ctx); }

void FinishCutShortLog(SessionContext& ctx) {
  const bool log_there = DosFileExists(ctx.platform.paths, ctx.TransferLogPath);
  if (!log_there && !CreditJournal::Exists(ctx)) return;
  CreditJournal journal = CreditJournal::Resume(ctx);
  const TransferJournalRecord start = journal.State();
  if (!log_there) {
    // Kept by a start-up stopped before it said so.
    if (start.Keeping && DosFileExists(ctx.platform.paths, KeptLogPath(ctx, start.KeptNumber)))
      SayKept(ctx, start.KeptNumber, start.LogFrom, true);
    journal.Remove(ctx);
    return;
  }
  {
    DosFile log(ctx.platform.paths, ctx.TransferLogPath, OpenMode::Update);
    // Nothing in it a call could have been credited for (a "/T" call leaves
    // an empty one): not worth keeping or saying.
    if (log.Length() < static_cast<std::int64_t>(TransferLogRecord::kSize)) {
      log.Close();
      DeleteDosFile(ctx.platform.paths, ctx.TransferLogPath);
      journal.Remove(ctx);
      return;
    }
    // Kept by a link and an unlink, stopped between them.
    if (start.Keeping && SameFile(ctx, ctx.TransferLogPath, KeptLogPath(ctx, start.KeptNumber))) {
      log.Close();
      DeleteDosFile(ctx.platform.paths, ctx.TransferLogPath);
      SayKept(ctx, start.KeptNumber, start.LogFrom, true);
      journal.Remove(ctx);
      return;
    }
    std::optional<SentKey> last_sent;
    for (std::uint32_t index = 0;; ++index) {
      const std::optional<std::string> raw = ReadLogRecord(log, index);
      if (!raw) break;
      const LogEntry entry = Examine(*raw, last_sent);
      if (index < start.Next) continue;
      if (entry.credit != Credit::None)
        FinishRecord(ctx, journal, index, entry);
      else if (const std::optional<std::string> text = NotTakenText(ctx, start, entry))
        WriteOnce(ctx, journal, index, *text);
    }
  }
  FlushCredits(ctx);
  KeepLog(ctx, journal);
  journal.Remove(ctx);
}

}  // namespace kx
