/*
 * Builds the host files of a small BBS as raw bytes and writes them through the Drive interface,
 * so the same tree serves in-memory and real folders. WriteTo makes the folders and then calls
 * WriteSbbs, which encodes the current fields; a test changes the fields before writing.
 */
#include "tests/support/bbs_tree.h"


namespace kx::test {

std::string AreaFileBytes(const std::vector<FileAreaRecord>& areas) {
  std::string out;
  for (const auto& a : areas) out += a.raw;
  return out;
}

std::string ConfigBytes(std::int16_t port, std::string_view text_dir) {
  // The size grows with the folder's length; the default of 11 characters gives kTextDir + 27.
  return ConfigRecord::Encode(port, text_dir, ConfigRecord::kTextDir + text_dir.size() + 16);
}

// The minutes stay text, so a test can also put something that is not a number there.
std::string DropFileBytes(std::string_view minutes_left) {
  std::string out;
  const char* lines[] = {"SAMPLE BBS", "SYSOP", "NAME", "COM1", "2400 BAUD,N,8,1", "0", "JOHN",
                         "DOE",        "HOME",  "1",    "100"};
  for (const char* l : lines) out += std::string(l) + "\r\n";
  out += std::string(minutes_left) + "\r\n";
  return out;
}

BbsTree::BbsTree(bool ansi)
    : caller(MakeExitInfo(2400, "JOHN DOE", "SPRINGFIELD", ansi, {0, 0, 0, 0}, 100, 0, 500)) {}

void BbsTree::WriteSbbs(const Drive& drive, std::string_view sbbs) const {
  // An empty folder name must not leave a leading slash before the file names.
  const std::string dir = sbbs.empty() ? std::string() : std::string(sbbs) + "/";
  drive.Write(dir + "CONFIG.BBS", ConfigBytes(port, text_dir));
  drive.Write(dir + "EXITINFO.BBS", caller.raw + after_caller);
  drive.Write(dir + "FLSEARCH.BBS", AreaFileBytes(areas));
  drive.Write(dir + "DORINFO1.DEF", DropFileBytes(minutes));
}

void BbsTree::WriteTo(const Drive& drive) const {
  // Making SBBS/TXT also makes SBBS. The names are fixed: changing `text_dir` does not move the
  // folder.
  for (const char* dir : {"SBBS/TXT", "FILES", "UP"}) drive.MakeDir(dir);
  WriteSbbs(drive);
}

std::uint16_t DosDate(int day, int month, int year) {
  // Year since 1980 from bit 9, month from bit 5, day below: 15 March 1995 gives 7680 + 96 + 15 =
  // 7791. Nothing is range-checked, so a month above 15 would spill into the year.
  return static_cast<std::uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}

std::string LogRecord(char direction, const std::string& path, char result, const std::string& description,
                      std::int16_t cps, std::uint16_t date, std::int32_t size) {
  TransferLogRecord r;
  r.Direction = direction;
  r.FilePath = path;
  r.Result = result;
  r.Description = description;
  r.Cps = cps;
  r.FileDate = date;
  r.FileSize = size;
  return r.Encode();
}

}  // namespace kx::test
