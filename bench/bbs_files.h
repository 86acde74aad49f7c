// The BBS files the benchmarks put into a tree: request records, file
// lists, area lists and help texts. Transfer log records are the door's
// own TransferLogRecord.
#pragma once

#include <cstdint>
#include <string>

namespace kxb {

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
