// The transfer report and the closing summary.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "door/session_context.h"
#include "hostdata/transfer_records.h"

namespace kx {

// What crediting one record of the transfer log gave: the report line's
// values, from which the report derives its status and account columns.
struct CreditedTransfer {
  std::string Name;  // an upload's as its list line holds it, or as sent when it has no DOS name
  char Direction = TransferLogRecord::kSent;
  std::optional<std::int32_t> CreditedBytes;  // nothing when the record credited nothing
  char Result = TransferLogRecord::kCompleted;
  std::int16_t Cps = 0;
  std::uint16_t FileDate = 0;
  std::int32_t FileSize = 0;
};

void ShowReportHeader(SessionContext& ctx);
// One line of the report; advances the line number and the byte total.
void ShowReportLine(SessionContext& ctx, const CreditedTransfer& transfer);
void ShowSummary(SessionContext& ctx);
// Downloaded over uploaded kilobytes: at most five characters, or the
// whole number part of a ratio of 10000 or more; empty without uploads.
std::string RatioText(std::int16_t download_kb, std::int16_t upload_kb);
std::string DosDateText(const SessionContext& ctx, std::uint16_t file_date);

extern const char kFarewellCredit[];

}  // namespace kx
