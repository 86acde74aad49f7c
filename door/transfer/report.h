// The transfer report and the closing summary.
#pragma once

#include <cstdint>
#include <string>

#include "door/session_context.h"

namespace kx {

struct ReportRow {
  std::string No;       // 6
  std::string File;     // 15
  std::string Date;     // 12
  std::string Size;     // 11
  std::string Status;   // 12
  std::string CPS;      // 8
  std::string Account;  // 8
  std::string Line() const;
};

void ShowReportHeader(SessionContext& ctx);
void ShowReportLine(SessionContext& ctx, const std::string& name, char result, std::int16_t cps,
                    std::uint16_t file_date, std::int32_t file_size, ReportRow& row);
void ShowSummary(SessionContext& ctx);
// Downloaded over uploaded kilobytes, at most five characters; empty
// without uploads.
std::string RatioText(std::int16_t download_kb, std::int16_t upload_kb);
std::string DosDateText(const SessionContext& ctx, std::uint16_t file_date);

extern const char kFarewellCredit[];

}  // namespace kx
