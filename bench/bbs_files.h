// The BBS files the benchmarks put into a tree: transfer log records,
// request records, file lists, area lists and help texts.
#pragma once

#include <cstdint>
#include <string>

namespace kxb {

// One 256-byte record of the transfer log.
struct LogRecord {
  char direction = 'S';
  std::string file_path;  // DOS path, ended by a byte 0 in the record
  char result = ' ';
  std::string description;  // blank-padded to 80
  std::int16_t cps = 0;
  std::uint16_t file_date = 0;
  std::int32_t file_size = 0;
};
std::string EncodeLogRecord(const LogRecord& r);
constexpr std::size_t kLogRecordSize = 256;

// One 248-byte request record naming `name`.
std::string RequestRecord(const std::string& name);

// The name of line `index` of list `list` in the log benchmark's tree.
std::string ListFileName(int list, int index);
// A FILES.BBS list of `lines` lines for list `list`, counts from `seed`.
std::string FilesList(int list, int lines, unsigned long long seed);

// `areas` FileAreaRecords; every other one is open to the sample caller.
std::string AreaList(int areas);

// A help text of exactly `bytes` bytes of plain lines ended by CR LF.
std::string HelpText(std::size_t bytes);

// `bytes` bytes that do not compress and hold every byte value.
std::string NoiseBytes(std::size_t bytes, unsigned long long seed);

}  // namespace kxb
