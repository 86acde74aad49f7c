// The bytes of the host files of a small BBS tree and of the transfer log,
// for tests to write.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "hostdata/records.h"
#include "hostdata/transfer_records.h"
#include "tests/support/drive.h"

namespace kx::test {

// FLSEARCH.BBS bytes from areas.
std::string AreaFileBytes(const std::vector<FileAreaRecord>& areas);
// CONFIG.BBS bytes: the port word and the text folder, and a few zeros after.
std::string ConfigBytes(std::int16_t port, std::string_view text_dir);
// DORINFO1.DEF with the given 12th line.
std::string DropFileBytes(std::string_view minutes_left);

// The host files start-up reads: a caller at 2400 bits per second with 37
// minutes left and a limit of 500 kilobytes, port 1, the text folder
// C:\SBBS\TXT\ and two areas, C:\FILES\ and C:\UP\.
struct BbsTree {
  explicit BbsTree(bool ansi = true);

  ExitInfoRecord caller;
  std::string after_caller;  // bytes of EXITINFO.BBS behind the record
  std::vector<FileAreaRecord> areas = {MakeFileArea("Files", "C:\\FILES\\", 10),
                                       MakeFileArea("Uploads", "C:\\UP\\", 10)};
  std::int16_t port = 1;
  std::string text_dir = "C:\\SBBS\\TXT";
  std::string minutes = "37";

  // CONFIG.BBS, EXITINFO.BBS, FLSEARCH.BBS and DORINFO1.DEF in a folder of
  // the drive ("": the drive's own).
  void WriteSbbs(const Drive& drive, std::string_view sbbs = "SBBS") const;
  // The folders SBBS, SBBS/TXT, FILES and UP of a drive, and the files in SBBS.
  void WriteTo(const Drive& drive) const;
};

// A DOS date word.
std::uint16_t DosDate(int day, int month, int year);
// One record of KESTRIX.ICL from its fields.
std::string LogRecord(char direction, const std::string& path, char result, const std::string& description,
                      std::int16_t cps, std::uint16_t date, std::int32_t size);

}  // namespace kx::test
