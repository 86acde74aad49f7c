#include "door/transfer/report.h"

#include <limits>

#include "door/terminal/input.h"
#include "door/terminal/output.h"
#include "platform/bytes.h"
#include "platform/numtext.h"
#include "platform/text.h"

namespace kx {

const char kFarewellCredit[] = " - thanks for calling, come back soon!";
static_assert(sizeof kFarewellCredit - 1 == 38);

namespace {

constexpr char kMark[] = "\xFE";
constexpr char kHeader[] = " No | File         | Date       | Size    | Status     | CPS   | Account";
constexpr char kRule[] = "----+--------------+------------+---------+------------+-------+---------";

// Aborted and duplicate transfers say so in either direction, and an
// upload the transfer program would not take says so; a sent file that
// credited nothing was not sent.
std::string StatusText(const CreditedTransfer& transfer) {
  if (transfer.Result == TransferLogRecord::kAborted) return "ABORTED";
  if (transfer.Result == TransferLogRecord::kDuplicate) return "DUPLICATE";
  if (transfer.Direction == TransferLogRecord::kReceived)
    return transfer.Result == TransferLogRecord::kRefused ? "REFUSED" : "RECEIVED";
  return transfer.CreditedBytes ? "SENT" : "NOT SENT";
}

constexpr std::size_t kAccountWidth = 8;

// The counted bytes, or in kilobytes (rounded as the credit is) when their
// number does not fit the column.
std::string AccountText(const CreditedTransfer& transfer) {
  if (!transfer.CreditedBytes) return " none";
  const std::string bytes = IntText(*transfer.CreditedBytes);
  if (bytes.size() <= kAccountWidth) return bytes;
  return IntText(RoundHalfEven(static_cast<double>(*transfer.CreditedBytes) / 1024.0)) + "k";
}

}  // namespace

std::string DosDateText(const SessionContext& ctx, std::uint16_t file_date) {
  const int day = file_date & 0x1F;
  const int month = (file_date >> 5) & 0x0F;
  const int years = file_date >> 9;
  const std::string month_name = month >= 1 && month <= 12 ? ctx.MonthNames[static_cast<std::size_t>(month)] : "???";
  // The year's last two digits, as the system log writes them.
  return TwoDigits(day) + "-" + month_name + "-" + TwoDigits((1980 + years) % 100);
}

std::string RatioText(std::int16_t download_kb, std::int16_t upload_kb) {
  if (upload_kb <= 0) return {};
  const float ratio = static_cast<float>(download_kb) / static_cast<float>(upload_kb);
  // Five characters would cut a whole number part of five digits.
  if (ratio >= 10000.0f) return Digits(static_cast<long long>(ratio));
  std::string text = SingleText(ratio);
  // Cut to five characters the exponent form would keep only part of the
  // mantissa; the fixed form cut the same way still reads right.
  if (text.find('E') != std::string::npos) text = SingleFixedText(ratio);
  return TrimLeft(text.substr(0, 5));
}

void ShowReportHeader(SessionContext& ctx) {
  ctx.platform.screen.Clear();
  BlankLine(ctx);
  SendLine(ctx, std::string(29, ' ') + ctx.ColourTable[2] + "Transfer Report");
  BlankLine(ctx);
  SendLine(ctx, kHeader);
  // The colour stands after the rule: the rule stays green, the lines below
  // are yellow.
  SendLine(ctx, kRule + ctx.ColourTable[14]);
}

void ShowReportLine(SessionContext& ctx, const CreditedTransfer& transfer) {
  // The name comes from the transfer log.
  SendLineShowing(ctx,
                  Fixed(IntText(ctx.NextReportNumber), 6) + Fixed(transfer.Name, 15) +
                      Fixed(DosDateText(ctx, transfer.FileDate), 12) + Fixed(IntText(transfer.FileSize), 11) +
                      Fixed(StatusText(transfer), 12) + Fixed(SingleText(static_cast<float>(transfer.Cps) / 10.0f), 8) +
                      Fixed(AccountText(transfer), kAccountWidth),
                  6, 15);
  ctx.NextReportNumber = Clamp16(static_cast<long long>(ctx.NextReportNumber) + 1);
  // A negative size counts as no bytes; the total saturates rather than wraps.
  if (transfer.CreditedBytes && *transfer.CreditedBytes > 0) {
    const long long total = static_cast<long long>(ctx.TransferBytes) + *transfer.CreditedBytes;
    ctx.TransferBytes = static_cast<std::int32_t>(
        total > std::numeric_limits<std::int32_t>::max() ? std::numeric_limits<std::int32_t>::max() : total);
  }
}

void ShowSummary(SessionContext& ctx) {
  const auto& c = ctx.ColourTable;
  const ExitInfoRecord& info = ctx.ExitInfo;
  const long long kb = RoundHalfEven(static_cast<double>(ctx.TransferBytes) / 1024.0);
  const int files = ctx.NextReportNumber - 1;

  BlankLine(ctx);
  std::string count = c[13] + (files > 0 ? IntText(files) : "No") + " file" + (files > 1 ? "s" : "");
  if (files > 0) count += " (" + Digits(kb) + "k)";
  SendLine(ctx, count + " transferred. ");
  BlankLine(ctx);

  const std::string mark = c[3] + ") " + kMark + " ";
  std::string totals = c[3] + "Your Uploads: " + c[12] + Digits(info.Counter(ExitInfoRecord::kUploads)) + c[3] +
                       " (" + c[12] + Digits(info.Counter(ExitInfoRecord::kUploadKb)) + "k" + mark +
                       "Downloads: " + c[12] + Digits(info.Counter(ExitInfoRecord::kDownloads)) + c[3] + " (" + c[12] +
                       Digits(info.Counter(ExitInfoRecord::kDownloadKb)) + "k" + mark;
  if (info.Counter(ExitInfoRecord::kUploadKb) > 0)
    totals += "Ratio D/U: " + c[12] +
              RatioText(info.Counter(ExitInfoRecord::kDownloadKb), info.Counter(ExitInfoRecord::kUploadKb));
  SendLine(ctx, totals);
  BlankLine(ctx);

  SendLine(ctx, c[3] + "Bye from " + c[12] + ctx.ProgramName + " " + ctx.VersionText + c[3] + kFarewellCredit);
  WaitAnyKey(ctx);
}

}  // namespace kx
