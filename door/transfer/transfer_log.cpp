#include "door/session/call_state.h"
#include "door/transfer/transfer_log.h"

#include <functional>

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
  auto known = ctx.ListHostPaths.find(files_bbs);
  if (known == ctx.ListHostPaths.end())
    known = ctx.ListHostPaths.emplace(files_bbs, ctx.platform.paths.ToHost(files_bbs)).first;
  return LockedList::Open(ctx.platform.paths.Files(), known->second, files_bbs, if_missing);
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

// A list's change under its lock, named in the journal (when there is one)
// just before it is made, or with nothing when there is none to make. A
// list that cannot be changed is said and passed over.
void ChangeList(SessionContext& ctx, const std::string& files_bbs, LockedList::IfMissing if_missing,
                const std::function<std::optional<ListPatch>(const LockedList&)>& make_patch,
                const ListChangeNote& note) {
  std::optional<LockedList> list;
  std::optional<ListPatch> patch;
  try {
    list = OpenList(ctx, files_bbs, if_missing);
    if (list) patch = make_patch(*list);
  } catch (const RuntimeError& error) {
    ListNotUpdated(ctx, error);
    patch.reset();
  }
  if (note.journal) note.journal->Pending(note.index, patch, note.before, note.after);
  if (!patch) return;
  try {
    ApplyPatch(*list, *patch);
  } catch (const RuntimeError& error) {
    ListNotUpdated(ctx, error);
  }
}

// Who a record's credit reaches: the caller on line, or, for a call cut
// short, nobody: its list side is still made and the credit named.
enum class CreditTo { Caller, Nobody };

// The list side of a record: the upload's line (the caller asked for a
// description when one is there to ask, else the no-description text) or
// the download's count (not under "/N"), named in the journal first.
// Returns the name as the report shows it.
std::string MakeListSide(SessionContext& ctx, const LogEntry& entry, CreditTo to, const ListChangeNote& note) {
  if (entry.credit == Credit::Upload) {
    const bool described = entry.record.Description.substr(0, 5) != std::string(5, ' ');
    const std::string description =
        described || to == CreditTo::Caller ? entry.record.Description : std::string(kNoDescription);
    return AddUploadEntry(ctx, entry.directory, entry.name, description, note);
  }
  if (!HasSwitch(ctx, "/N"))
    RaiseDownloadCounter(ctx, entry.directory + "FILES.BBS", entry.name, note);
  else
    note.journal->Pending(note.index, std::nullopt, note.before, note.after);
  return entry.name;
}

// The entry's credit that its caller cannot be given, named in the system
// log; `perhaps` when the caller's record no longer tells.
void NotCredited(SessionContext& ctx, const TransferJournalRecord& journal, const LogEntry& entry, bool perhaps) {
  const std::string caller = journal.UserName.empty() ? "its caller" : journal.UserName;
  WriteLogEntry(ctx, ctx.ProgramName + ": " + (entry.credit == Credit::Upload ? "Upload-B " : "Download-B ") +
                         entry.directory + entry.name + " of a call cut short " +
                         (perhaps ? "may not have been credited to " : "not credited to ") + caller);
}

// One record of a log, the same steps whether the caller is on line or the
// call was cut short: its list side, its line in the system log, and the
// caller's record when the credit reaches the caller; the journal around
// them, so a door killed at any point leaves what the next start-up needs.
CreditedTransfer CreditRecord(SessionContext& ctx, CreditJournal& journal, std::uint32_t index,
                              const LogEntry& entry, CreditTo to) {
  CreditedTransfer transfer = Reported(entry.record, entry.name);
  if (entry.credit == Credit::None) return transfer;
  const ExitInfoRecord after = to == CreditTo::Caller ? Credited(ctx.ExitInfo, entry) : ctx.ExitInfo;
  transfer.Name = MakeListSide(ctx, entry, to, {&journal, index, ctx.ExitInfo, after});
  if (to == CreditTo::Caller) {
    transfer.CreditedBytes = entry.record.FileSize;
    WriteLogEntry(ctx, EntryText(entry));
    ctx.ExitInfo = after;
    if (!TestMode(ctx)) WriteExitInfo(ctx.ExitInfoFile, ctx.ExitInfo);
  } else {
    NotCredited(ctx, journal.State(), entry, false);
  }
  journal.Done(index + 1);
  return transfer;
}

// The names a log left by a cut-short call is kept under, the first free one
// taken, so no kept log ever replaces another.
std::string KeptLogPath(const SessionContext& ctx, int k) {
  const std::string number = Digits(k);
  return ctx.SbbsDir + "KESTRIX." + std::string("IC").substr(0, 3 - number.size()) + number;
}

constexpr int kKeptLogs = 1000;

std::string KeepLog(SessionContext& ctx) {
  for (int k = 0; k < kKeptLogs; ++k)
    if (RenameDosFileIfFree(ctx.platform.paths, ctx.TransferLogPath, KeptLogPath(ctx, k))) return KeptLogPath(ctx, k);
  throw RuntimeError("no free name to keep the transfer log of a cut-short call under (KESTRIX.IC0 to KESTRIX.999)",
                     ctx.TransferLogPath);
}

// Whether the pending record's credit reached EXITINFO.BBS, told by the
// record the BBS has there now: the same caller with the counters after
// the credit, or with those before it.
enum class Given { Yes, No, Unknown };

Given CreditGiven(const SessionContext& ctx, const TransferJournalRecord& journal) {
  if (journal.CallerGone) return Given::No;
  const std::string now = ctx.ExitInfo.raw.substr(ExitInfoRecord::kUploads, TransferJournalRecord::kCountersSize);
  if (journal.UserName.empty() || ctx.ExitInfo.UserName() != journal.UserName) return Given::Unknown;
  if (now == journal.CountersAfter) return Given::Yes;
  if (now == journal.CountersBefore) return Given::No;
  return Given::Unknown;
}

// The record a cut-short call was making: its list change made if the list
// does not show it, and its credit named unless the caller's record shows it
// given.
void FinishPending(SessionContext& ctx, CreditJournal& journal, const LogEntry& entry) {
  const TransferJournalRecord state = journal.State();
  journal.CallerGone();
  if (state.Patch) {
    bool made = true;
    try {
      std::optional<LockedList> list = OpenList(ctx, entry.directory + "FILES.BBS", LockedList::IfMissing::Skip);
      made = !list || PatchApplied(*list, *state.Patch);
    } catch (const RuntimeError& error) {
      ListNotUpdated(ctx, error);
    }
    if (!made) MakeListSide(ctx, entry, CreditTo::Nobody, {&journal, state.Next, ctx.ExitInfo, ctx.ExitInfo});
  }
  const Given given = CreditGiven(ctx, state);
  if (given != Given::Yes) NotCredited(ctx, state, entry, given == Given::Unknown);
  journal.Done(state.Next + 1);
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
                           std::string description, const ListChangeNote& note) {
  const std::string files_bbs = directory + "FILES.BBS";
  const std::string list_name = ListName(name);
  // Opened first, as the list always was, so a list that cannot be written
  // is found before the caller is asked; its lock is taken only for the
  // write, never while the caller types.
  try {
    OpenList(ctx, files_bbs, LockedList::IfMissing::Create);
  } catch (const RuntimeError& error) {
    ListNotUpdated(ctx, error);
    if (note.journal) note.journal->Pending(note.index, std::nullopt, note.before, note.after);
    return list_name;
  }
  if (description.substr(0, 5) == std::string(5, ' '))
    description = Fixed(AskDescription(ctx, list_name), TransferLogRecord::kDescriptionSize);
  ChangeList(
      ctx, files_bbs, LockedList::IfMissing::Create,
      [&](const LockedList& list) { return std::optional<ListPatch>(UploadLinePatch(list, list_name, description)); },
      note);
  return list_name;
}

void RaiseDownloadCounter(SessionContext& ctx, const std::string& files_bbs, const std::string& name,
                          const ListChangeNote& note) {
  if (name.empty()) {
    if (note.journal) note.journal->Pending(note.index, std::nullopt, note.before, note.after);
    return;
  }
  ChangeList(
      ctx, files_bbs, LockedList::IfMissing::Skip,
      [&](const LockedList& list) { return DownloadCountPatch(list, name); }, note);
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
        ShowReportLine(ctx, CreditRecord(ctx, journal, index, entry, CreditTo::Caller));
    }
  }
  if (!TestMode(ctx)) WriteExitInfo(ctx.ExitInfoFile, ctx.ExitInfo);
  log.Close();
  if (!TestMode(ctx)) {
    DeleteDosFile(ctx.platform.paths, ctx.TransferLogPath);
    journal.Remove(ctx);
  }
}

void BeginCreditJournal(SessionContext& ctx) { CreditJournal::Start(ctx); }

void FinishCutShortLog(SessionContext& ctx) {
  if (!DosFileExists(ctx.platform.paths, ctx.TransferLogPath)) {
    CreditJournal::RemoveLeftOver(ctx);
    return;
  }
  CreditJournal journal = CreditJournal::Resume(ctx);
  const TransferJournalRecord start = journal.State();
  {
    DosFile log(ctx.platform.paths, ctx.TransferLogPath, OpenMode::Update);
    std::optional<SentKey> last_sent;
    for (std::uint32_t index = 0;; ++index) {
      const std::optional<std::string> raw = ReadLogRecord(log, index);
      if (!raw) break;
      const LogEntry entry = Examine(*raw, last_sent);
      if (entry.credit == Credit::None || index < start.Next) continue;
      if (index == start.Next && start.Pending) {
        FinishPending(ctx, journal, entry);
        continue;
      }
      journal.CallerGone();
      CreditRecord(ctx, journal, index, entry, CreditTo::Nobody);
    }
  }
  const std::string kept = KeepLog(ctx);
  WriteLogEntry(ctx, ctx.ProgramName + ": Transfer log of a call cut short kept as " + kept);
  journal.Remove(ctx);
}

}  // namespace kx
