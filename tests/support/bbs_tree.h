// The bytes of the host files of a small BBS tree and of the transfer log,
// for tests to write.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "hostdata/records.h"
#include "hostdata/transfer_records.h"

namespace kx::test {

// FLSEARCH.BBS bytes from areas.
std::string AreaFileBytes(const std::vector<FileAreaRecord>& areas);
// CONFIG.BBS bytes: the port word and the text folder, and a few zeros after.
std::string ConfigBytes(std::int16_t port, std::string_view text_dir);
// DORINFO1.DEF with the given 12th line.
std::string DropFileBytes(std::string_view minutes_left);

// A DOS date word.
std::uint16_t DosDate(int day, int month, int year);
// One record of KESTRIX.ICL from its fields.
std::string LogRecord(char direction, const std::string& path, char result, const std::string& description,
                      std::int16_t cps, std::uint16_t date, std::int32_t size);

}  // namespace kx::test
