// The transfer log the door reads back: one 256-byte record per file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

#include "hostdata/transfer_records.h"
#include "platform/dos_path.h"
#include "platform/files.h"

namespace kx::bimodem {

// The result letters are TransferLogRecord's: completed, or aborted (cut
// off midway, or cut short by a full disk), duplicate (an upload whose DOS
// name, as sent, is already there), not sent (a requested file), refused
// (an upload refused for any other reason).
struct LogEntry {
  char direction = TransferLogRecord::kSent;
  std::string file_path;  // DOS folder text, "\" and the DOS name
  char result = TransferLogRecord::kCompleted;
  std::int16_t cps = 0;  // tenths of characters per second
  std::uint16_t file_date = 0;
  std::int32_t file_size = 0;
  std::string sent_name;  // an upload's name as the caller's program sent it
};

// The longest folder-and-name text that still leaves room for its byte 0.
constexpr std::size_t kLogPathLimit = TransferLogRecord::kFilePathSize - 1;

// Every byte the door does not read is 0; the description is blank, so the
// door asks the caller for one.
std::string EncodeLogEntry(const LogEntry& entry);

// Ten times the bytes per second, rounded, at most 32767; a transfer that
// took no measurable time counts as the fastest.
std::int16_t CpsOf(long long bytes, long long elapsed_ms);
// The DOS date word of a file time (local time), held to 1980–2107.
std::uint16_t DosDateOf(std::time_t when);
// A file size as the log's signed 32-bit field holds it.
std::int32_t LogSizeOf(long long size);

// The log file: emptied when opened; each record reaches the disk as soon
// as it is added.
class TransferLog {
 public:
  TransferLog(const DosPaths& paths, const std::string& dos_path);
  void Add(const LogEntry& entry);

 private:
  DosFile file_;
};

}  // namespace kx::bimodem
