#include "door/transfer/transfer_log.h"

#include "door/session/command_tail.h"
#include "door/terminal/input.h"
#include "door/terminal/output.h"
#include "door/terminal/port.h"
#include "door/transfer/system_log.h"
#include "door/transfer/report.h"
#include "hostdata/files_list.h"
#include "hostdata/host_files.h"
#include "platform/bytes.h"
#include "platform/file_lock.h"
#include "platform/numtext.h"
#include "platform/runtime_error.h"
#include "platform/text.h"

namespace kx {

namespace {

constexpr char kNoDescription[] = "*** No description given at upload ***";

// A list that cannot be changed costs only its own update: the sysop is told
// which and why, on the console and in the system log, and the record's
// credits to the caller still count.
void ListNotUpdated(SessionContext& ctx, const RuntimeError& error) {
  const std::string text = ctx.ProgramName + ": list not updated: " + error.what();
  ctx.platform.screen.Write("\xFE " + text + "\r\n");
  WriteLogEntry(ctx, text);
}

void AddCredit(SessionContext& ctx, std::size_t counter, std::int32_t size) {
  ctx.ExitInfo.SetCounter(counter, CreditKb(ctx.ExitInfo.Counter(counter), size));
}

void CountOne(SessionContext& ctx, std::size_t counter) {
  ctx.ExitInfo.SetCounter(counter, Clamp16(static_cast<long long>(ctx.ExitInfo.Counter(counter)) + 1));
}

// The record's own values, before anything is credited.
CreditedTransfer Reported(const TransferLogRecord& record, const std::string& name) {
  CreditedTransfer transfer;
  transfer.Name = name;
  transfer.Direction = record.Direction;
  transfer.Result = record.Result;
  transfer.Cps = record.Cps;
  transfer.FileDate = record.FileDate;
  transfer.FileSize = record.FileSize;
  return transfer;
}

CreditedTransfer CreditReceived(SessionContext& ctx, const TransferLogRecord& record, const std::string& directory,
                                const std::string& name) {
  CreditedTransfer transfer = Reported(record, name);
  // A record without a file name names no file that could be listed.
  if (record.Result == TransferLogRecord::kCompleted && !name.empty()) {
    transfer.Name = AddUploadEntry(ctx, directory, name, record.Description);
    transfer.CreditedBytes = record.FileSize;
    AddCredit(ctx, ExitInfoRecord::kUploadKb, record.FileSize);
    CountOne(ctx, ExitInfoRecord::kUploads);
    WriteLogEntry(ctx, "Upload-B " + directory + transfer.Name);
  }
  return transfer;
}

CreditedTransfer CreditSent(SessionContext& ctx, const TransferLogRecord& record, const std::string& directory,
                            const std::string& name, std::optional<SentKey>& LastSentKey) {
  CreditedTransfer transfer = Reported(record, name);
  const SentKey key{directory + name, record.FileSize, record.Cps};
  const bool counts =
      record.Result == TransferLogRecord::kCompleted && record.Cps > 0 && (!LastSentKey || *LastSentKey != key);
  LastSentKey = key;
  if (counts) {
    transfer.CreditedBytes = record.FileSize;
    if (!HasSwitch(ctx, "/N")) RaiseDownloadCounter(ctx, directory + "FILES.BBS", name);
    AddCredit(ctx, ExitInfoRecord::kDownloadKb, record.FileSize);
    AddCredit(ctx, ExitInfoRecord::kTodayDownloadKb, record.FileSize);
    CountOne(ctx, ExitInfoRecord::kDownloads);
    WriteLogEntry(ctx, "Download-B " + directory + name);
  }
  return transfer;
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
  SendLine(ctx, "Please describe " + padded_name + ": ;");
  ctx.LineBuffer.clear();
  for (;;) {
    PollRemoteKey(ctx);
    PollLocalKey(ctx);
    AcceptKey(ctx);
    if (CallerGone(ctx)) ctx.Keys.KeyText.assign(1, '\r');
    if (ctx.Keys.KeyText == "\r" || ctx.LineBuffer.size() > kListDescriptionSize) break;
    IdleWait(ctx);
  }
  return ctx.LineBuffer.empty() ? kNoDescription : ctx.LineBuffer;
}

std::string AddUploadEntry(SessionContext& ctx, const std::string& directory, const std::string& name,
                           std::string description) {
  const std::string files_bbs = directory + "FILES.BBS";
  const std::string list_name = ListName(name);
  // Opened first, as the list always was, so a list that cannot be written
  // is found before the caller is asked; the lock is taken only for the
  // write, never while the caller types.
  try {
    LockedList::Open(ctx.platform.paths, files_bbs, LockedList::IfMissing::Create);
  } catch (const RuntimeError& error) {
    ListNotUpdated(ctx, error);
    return list_name;
  }
  if (description.substr(0, 5) == std::string(5, ' '))
    description = Fixed(AskDescription(ctx, list_name), TransferLogRecord::kDescriptionSize);
  try {
    std::optional<LockedList> list =
        LockedList::Open(ctx.platform.paths, files_bbs, LockedList::IfMissing::Create);
    AddUploadLine(*list, list_name, description);
  } catch (const RuntimeError& error) {
    ListNotUpdated(ctx, error);
  }
  return list_name;
}

void RaiseDownloadCounter(SessionContext& ctx, const std::string& files_bbs, const std::string& name) {
  if (name.empty()) return;
  try {
    std::optional<LockedList> list = LockedList::Open(ctx.platform.paths, files_bbs, LockedList::IfMissing::Skip);
    if (list) RaiseDownloadCount(*list, name);
  } catch (const RuntimeError& error) {
    ListNotUpdated(ctx, error);
  }
}

std::int16_t CreditKb(std::int16_t counter, std::int32_t size) {
  // A negative size is no transfer worth crediting.
  if (size < 0) return counter;
  return Clamp16(RoundHalfEven(static_cast<double>(counter) + static_cast<double>(size) / 1024.0));
}

void ProcessTransferLog(SessionContext& ctx) {
  DosFile log(ctx.platform.paths, ctx.TransferLogPath, OpenMode::Random);
  if (log.Length() > 0) {
    ShowReportHeader(ctx);
    std::optional<SentKey> LastSentKey;
    for (std::int64_t offset = 0;; offset += static_cast<std::int64_t>(TransferLogRecord::kSize)) {
      const std::string raw = log.ReadAt(offset, TransferLogRecord::kSize);
      if (raw.size() < TransferLogRecord::kSize) break;
      const TransferLogRecord record = TransferLogRecord::Decode(raw);
      std::string directory = record.FilePath;
      std::string name;
      SplitPath(directory, name);
      if (record.Direction == TransferLogRecord::kReceived)
        ShowReportLine(ctx, CreditReceived(ctx, record, directory, name));
      else if (record.Direction == TransferLogRecord::kSent)
        ShowReportLine(ctx, CreditSent(ctx, record, directory, name, LastSentKey));
    }
  }
  if (!TestMode(ctx)) WriteExitInfo(ctx.ExitInfoFile, ctx.ExitInfo);
  log.Close();
  if (!TestMode(ctx)) DeleteDosFile(ctx.platform.paths, ctx.TransferLogPath);
}

}  // namespace kx
