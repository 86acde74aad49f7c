#include "door/transfer/transfer_log.h"

#include <algorithm>

#include "door/session/startup.h"
#include "door/terminal/input.h"
#include "door/terminal/output.h"
#include "door/terminal/port.h"
#include "door/transfer/launch.h"
#include "door/transfer/menu.h"
#include "door/transfer/report.h"
#include "hostdata/host_files.h"
#include "platform/bytes.h"
#include "platform/file_lock.h"
#include "platform/numtext.h"
#include "platform/text.h"

namespace kx {

namespace {

constexpr std::size_t kDescriptionLimit = 42;
constexpr char kNoDescription[] = "*** No description given at upload ***";

// Other callers' screens show FILES.BBS: no control byte may reach it.
std::string ListText(std::string text) {
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 32 || c == 127) c = ' ';
  return text;
}

std::string PaddedName(const std::string& name) { return (name + std::string(12, ' ')).substr(0, 13); }

// The bytes of the list a reader sees: a byte 26 ends the text.
std::size_t TextEnd(const std::string& list) {
  std::size_t end = list.find('\x1a');
  return end == std::string::npos ? list.size() : end;
}

// The file-name field of a list line: the text before its first blank or
// "[", or the whole line.
std::size_t NameFieldEnd(std::string_view line) {
  std::size_t end = line.find_first_of(" [");
  return end == std::string_view::npos ? line.size() : end;
}

void AddCredit(SessionContext& ctx, std::size_t counter, std::int32_t size) {
  ctx.ExitInfo.SetCounter(counter, CreditKb(ctx.ExitInfo.Counter(counter), size));
}

void CountOne(SessionContext& ctx, std::size_t counter) {
  ctx.ExitInfo.SetCounter(counter, Clamp16(static_cast<long long>(ctx.ExitInfo.Counter(counter)) + 1));
}

void ProcessReceived(SessionContext& ctx, TransferLogRecord& record, const std::string& directory, std::string& name,
                     ReportRow& row) {
  row.Status = Fixed("RECEIVED", 12);
  // A record without a file name names no file that could be listed.
  if (record.Result == ' ' && !name.empty()) {
    row.Account = Fixed(IntText(record.FileSize), 8);
    AddUploadEntry(ctx, directory, name, record.Description);
    AddCredit(ctx, ExitInfoRecord::kUploadKb, record.FileSize);
    CountOne(ctx, ExitInfoRecord::kUploads);
    WriteLogEntry(ctx, "Upload-B " + directory + name);
  }
  ShowReportLine(ctx, name, record.Result, record.Cps, record.FileDate, record.FileSize, row);
}

void ProcessSent(SessionContext& ctx, const TransferLogRecord& record, const std::string& directory,
                 const std::string& name, std::optional<SentKey>& LastSentKey, ReportRow& row) {
  row.Status = Fixed("SENT", 12);
  const SentKey key{record.FileSize, record.Cps};
  const bool counts = record.Result == ' ' && record.Cps > 0 && (!LastSentKey || *LastSentKey != key);
  if (counts) {
    row.Account = Fixed(IntText(record.FileSize), 8);
    if (!HasSwitch(ctx, "/N")) RaiseDownloadCounter(ctx, directory + "FILES.BBS", name);
    AddCredit(ctx, ExitInfoRecord::kDownloadKb, record.FileSize);
    AddCredit(ctx, ExitInfoRecord::kTodayDownloadKb, record.FileSize);
    CountOne(ctx, ExitInfoRecord::kDownloads);
    WriteLogEntry(ctx, "Download-B " + directory + name);
  } else {
    row.Status = Fixed("NOT " + row.Status, 12);
  }
  ShowReportLine(ctx, name, record.Result, record.Cps, record.FileDate, record.FileSize, row);
  LastSentKey = key;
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
    if (CheckCarrier(ctx, ctx.PortNumber) == 0 || InactivityExpired(ctx)) ctx.Keys.KeyText = "\r";
    if (ctx.Keys.KeyText == "\r" || ctx.LineBuffer.size() > kDescriptionLimit) break;
    IdleWait(ctx);
  }
  return ctx.LineBuffer.empty() ? kNoDescription : ctx.LineBuffer;
}

void AddUploadEntry(SessionContext& ctx, const std::string& directory, std::string& name, std::string& description) {
  const std::string files_bbs = directory + "FILES.BBS";
  // Opened first, as the list always was, so a folder that cannot hold it
  // fails before the caller is asked; the lock is taken only for the write,
  // never while the caller types.
  DosFile(ctx.platform.paths, files_bbs, OpenMode::Append).Close();
  name = PaddedName(ListText(name));
  if (description.substr(0, 5) == std::string(5, ' '))
    description = Fixed(AskDescription(ctx, name), TransferLogRecord::kDescriptionSize);
  const std::string line = name + "[0]" + ListText(Fixed(description, TransferLogRecord::kDescriptionSize))
                                              .substr(0, kDescriptionLimit);
  std::optional<LockedList> list = LockedList::Open(ctx.platform.paths, files_bbs, LockedList::IfMissing::Create);
  const std::string bytes = list->ReadAll();
  const std::size_t text_end = TextEnd(bytes);
  // The new line must be one that readers see: on a line of its own, and
  // before a byte 26 that ends the text.
  const bool open_line = text_end > 0 && bytes[text_end - 1] != '\n' && bytes[text_end - 1] != '\r';
  const std::string entry = (open_line ? "\r\n" : "") + line + "\r\n";
  if (text_end == bytes.size())
    list->Append(entry);
  else
    list->Replace(bytes.substr(0, text_end) + entry + bytes.substr(text_end));
}

void RaiseDownloadCounter(SessionContext& ctx, const std::string& files_bbs, const std::string& name) {
  if (name.empty()) return;
  std::optional<LockedList> list = LockedList::Open(ctx.platform.paths, files_bbs, LockedList::IfMissing::Skip);
  if (!list) return;
  const std::string bytes = list->ReadAll();
  const std::size_t text_end = TextEnd(bytes);

  std::size_t start = 0;
  while (start < text_end) {
    std::size_t end = bytes.find_first_of("\r\n", start);
    if (end == std::string::npos || end > text_end) end = text_end;
    const std::string_view line(bytes.data() + start, end - start);
    const std::size_t name_end = NameFieldEnd(line);
    if (name_end > 0 && EqualsNoCase(line.substr(0, name_end), name)) {
      std::size_t count_at = line.find_first_not_of(' ', name_end);
      if (count_at == std::string_view::npos) count_at = line.size();
      std::string patched;
      if (count_at < line.size() && line[count_at] == '[') {
        const std::size_t close = line.find(']', count_at);
        if (close == std::string_view::npos) return;
        const double old_count = ValueOfText(line.substr(count_at + 1, close - count_at - 1));
        const std::int16_t count = Clamp16(RoundHalfEven(old_count + 1));
        patched = std::string(line.substr(0, count_at)) + "[" + Digits(count) + "]" +
                  std::string(line.substr(close + 1));
      } else {
        // "[1]" goes in column 14; a description that starts earlier moves
        // behind it whole, and a name longer than the column keeps all its
        // characters in front of it.
        const std::size_t at = name_end >= 13 ? name_end : std::min<std::size_t>(count_at, 13);
        patched = Fixed(line.substr(0, at), std::max<std::size_t>(at, 13)) + "[1]" + std::string(line.substr(at));
      }
      list->Replace(bytes.substr(0, start) + patched + bytes.substr(end));
      return;
    }
    start = end;
    if (start < text_end && bytes[start] == '\r') ++start;
    if (start < text_end && bytes[start] == '\n') ++start;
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
      TransferLogRecord record = TransferLogRecord::Decode(raw);
      std::string directory = record.FilePath;
      std::string name;
      SplitPath(directory, name);
      ReportRow row;
      row.Account = Fixed(" none", 8);
      if (record.Direction == 'R')
        ProcessReceived(ctx, record, directory, name, row);
      else if (record.Direction == 'S')
        ProcessSent(ctx, record, directory, name, LastSentKey, row);
    }
  }
  if (!TestMode(ctx)) WriteExitInfo(ctx.ExitInfoFile, ctx.ExitInfo);
  log.Close();
  if (!TestMode(ctx)) DeleteDosFile(ctx.platform.paths, ctx.TransferLogPath);
  ShowSummary(ctx);
  ExitDoor(ctx);
}

}  // namespace kx
