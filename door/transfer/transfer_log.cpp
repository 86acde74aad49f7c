#include "door/transfer/transfer_log.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "door/session/command_tail.h"
#include "door/terminal/input.h"
#include "door/terminal/output.h"
#include "door/terminal/port.h"
#include "door/transfer/system_log.h"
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

// The text of a list as readers see it (a byte 26 ends it), read forward one
// piece at a time so that no update holds more of a long list than that.
// Lines end at CR, LF or CR LF.
class ListReader {
 public:
  static constexpr std::size_t kPiece = 65536;

  ListReader(const LockedList& list, std::size_t piece_size) : list_(list), piece_(piece_size) {}

  // The text from `at` to the end of a piece: at least `want` bytes (up to
  // the piece size) unless the text ends sooner, empty at its end.
  std::string_view From(std::int64_t at, std::size_t want) {
    const std::int64_t held_end = base_ + static_cast<std::int64_t>(size_);
    if (at < base_ || at > held_end || (!ends_ && at + static_cast<std::int64_t>(want) > held_end)) Load(at);
    const std::size_t skip = static_cast<std::size_t>(at - base_);
    if (skip >= size_) return {};
    return {piece_.data() + skip, size_ - skip};
  }

  // The start of the line after the one that holds `at`, or the text's end.
  std::int64_t NextLine(std::int64_t at) {
    for (;;) {
      const std::string_view text = From(at, 1);
      if (text.empty()) return at;
      // Each stretch is searched for LF once, however many CRs end lines in it.
      if (at > line_feed_ || (at == line_feed_ && !line_feed_found_)) {
        const void* lf = std::memchr(text.data(), '\n', text.size());
        line_feed_found_ = lf != nullptr;
        line_feed_ = at + (line_feed_found_ ? static_cast<const char*>(lf) - text.data()
                                            : static_cast<std::int64_t>(text.size()));
      }
      const std::size_t span = std::min(static_cast<std::size_t>(line_feed_ - at), text.size());
      if (const void* cr = std::memchr(text.data(), '\r', span)) {
        const std::int64_t after = at + (static_cast<const char*>(cr) - text.data()) + 1;
        const std::string_view next = From(after, 1);
        return !next.empty() && next[0] == '\n' ? after + 1 : after;
      }
      if (line_feed_found_ && at + static_cast<std::int64_t>(span) == line_feed_) return line_feed_ + 1;
      at += static_cast<std::int64_t>(span);
    }
  }

 private:
  void Load(std::int64_t at) {
    base_ = at;
    size_ = 0;
    if (text_end_ >= 0 && at >= text_end_) {
      ends_ = true;
      return;
    }
    const std::size_t got = list_.ReadAt(at, piece_);
    const void* mark = std::memchr(piece_.data(), '\x1a', got);
    size_ = mark ? static_cast<std::size_t>(static_cast<const char*>(mark) - piece_.data()) : got;
    ends_ = mark != nullptr || got < piece_.size();
    if (ends_) text_end_ = base_ + static_cast<std::int64_t>(size_);
  }

  const LockedList& list_;
  std::vector<char> piece_;
  std::int64_t base_ = 0;
  std::size_t size_ = 0;
  bool ends_ = false;  // the text ends where the piece does
  std::int64_t text_end_ = -1;
  std::int64_t line_feed_ = -1;
  bool line_feed_found_ = false;
};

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
  ListReader reader(*list, ListReader::kPiece);
  std::int64_t text_end = 0;
  char last = '\n';
  for (std::string_view piece; !(piece = reader.From(text_end, 1)).empty();) {
    last = piece.back();
    text_end += static_cast<std::int64_t>(piece.size());
  }
  // The new line must be one that readers see: on a line of its own, and
  // before a byte 26 that ends the text.
  const bool open_line = last != '\n' && last != '\r';
  const std::string entry = (open_line ? "\r\n" : "") + line + "\r\n";
  if (text_end == list->Size())
    list->Append(entry);
  else
    list->ReplaceRange(text_end, text_end, entry);
}

void RaiseDownloadCounter(SessionContext& ctx, const std::string& files_bbs, const std::string& name) {
  if (name.empty()) return;
  std::optional<LockedList> list = LockedList::Open(ctx.platform.paths, files_bbs, LockedList::IfMissing::Skip);
  if (!list) return;
  // The file-name field of a line is the text before its first blank or
  // "[", or the whole line: a name holding either, or a line end, is none.
  if (name.find_first_of(std::string_view(" [\r\n\x1a")) != std::string::npos) return;
  const std::size_t n = name.size();
  // Most lines differ from the name in their first byte.
  const char first = UpperAscii(name[0]);
  const char first_lower = LowerAscii(first);
  ListReader reader(*list, std::max(ListReader::kPiece, n + 1));
  std::int64_t start = 0;
  for (;; start = reader.NextLine(start)) {
    const std::string_view head = reader.From(start, n + 1);
    if (head.empty()) return;
    if ((head[0] == first || head[0] == first_lower) && head.size() >= n && EqualsNoCase(head.substr(0, n), name) &&
        (head.size() == n || head[n] == ' ' || head[n] == '[' || head[n] == '\r' || head[n] == '\n'))
      break;
  }

  // The count is the bracket group that is the first non-blank after the name.
  std::int64_t count_at = start + static_cast<std::int64_t>(n);
  bool bracket = false;
  for (std::string_view rest; !(rest = reader.From(count_at, 1)).empty();) {
    const std::size_t blanks = rest.find_first_not_of(' ');
    if (blanks == std::string_view::npos) {
      count_at += static_cast<std::int64_t>(rest.size());
      continue;
    }
    count_at += static_cast<std::int64_t>(blanks);
    bracket = rest[blanks] == '[';
    break;
  }
  if (!bracket) {
    // "[1]" goes in column 14; a description that starts earlier moves
    // behind it whole, and a name longer than the column keeps all its
    // characters in front of it.
    const std::int64_t column = static_cast<std::int64_t>(n) >= 13 ? static_cast<std::int64_t>(n)
                                                                    : std::min<std::int64_t>(count_at - start, 13);
    const std::int64_t at = start + column;
    const std::string padding(static_cast<std::size_t>(std::max<std::int64_t>(13 - column, 0)), ' ');
    list->ReplaceRange(at, at, padding + "[1]");
    return;
  }
  std::string inside;
  std::int64_t close = count_at + 1;
  for (;;) {
    const std::string_view rest = reader.From(close, 1);
    if (rest.empty()) return;
    const std::size_t stop = rest.find_first_of("]\r\n");
    inside.append(rest.substr(0, stop));
    if (stop == std::string_view::npos) {
      close += static_cast<std::int64_t>(rest.size());
      continue;
    }
    // A "[" without a "]" on its line is left as it is.
    if (rest[stop] != ']') return;
    close += static_cast<std::int64_t>(stop);
    break;
  }
  const std::int16_t count = Clamp16(RoundHalfEven(ValueOfText(inside) + 1));
  list->ReplaceRange(count_at, close + 1, "[" + Digits(count) + "]");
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
}

}  // namespace kx
