/*
 * Fits transfer results into the fixed fields of a log record and writes it out. CpsOf, DosDateOf
 * and LogSizeOf hold values too large for their 16-bit or 32-bit fields at the limit, so they do
 * not wrap round.
 */
#include "bimodem/log_writer.h"

#include <algorithm>
#include <limits>

#include "platform/numtext.h"

namespace kx::bimodem {

std::string EncodeLogEntry(const LogEntry& entry) {
  TransferLogRecord r;
  r.Direction = entry.direction;
  r.FilePath = entry.file_path.substr(0, kLogPathLimit);
  r.Result = entry.result;
  r.Description = std::string(TransferLogRecord::kDescriptionSize, ' ');
  r.Cps = entry.cps;
  r.FileDate = entry.file_date;
  r.FileSize = entry.file_size;
  r.SentName = entry.sent_name;
  return r.Encode();
}

std::int16_t CpsOf(long long bytes, long long elapsed_ms) {
  if (bytes <= 0) return 0;
  if (elapsed_ms <= 0) return std::numeric_limits<std::int16_t>::max();
  // 5000 bytes in 2000 ms give 25000, which is 2500 characters a second; from about 3277 a second
  // the result stays at 32767.
  return Clamp16(RoundHalfEven(10.0 * static_cast<double>(bytes) * 1000.0 / static_cast<double>(elapsed_ms)));
}

std::uint16_t DosDateOf(std::time_t when) {
  std::tm tm{};
  if (!::localtime_r(&when, &tm)) return 0;
  const int year = tm.tm_year + 1900;
  if (year < 1980) return (1 << 5) | 1;
  if (year > 2107) return static_cast<std::uint16_t>((127 << 9) | (12 << 5) | 31);
  // Years since 1980 start at bit 9, the month at bit 5, the day at bit 0: 1 March 2000 is 10240 +
  // 96 + 1 = 10337.
  return static_cast<std::uint16_t>(((year - 1980) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
}

std::int32_t LogSizeOf(long long size) {
  return static_cast<std::int32_t>(std::clamp<long long>(size, 0, std::numeric_limits<std::int32_t>::max()));
}

TransferLog::TransferLog(const DosPaths& paths, const std::string& dos_path)
    : file_(paths, dos_path, OpenMode::Output) {}

void TransferLog::Add(const LogEntry& entry) {
  file_.Write(EncodeLogEntry(entry));
  file_.Sync();
}

}  // namespace kx::bimodem
