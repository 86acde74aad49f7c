// The readers of the SuperBBS files on arbitrary file contents.
//
// Input: a selector byte (EXITINFO.BBS, FLSEARCH.BBS, CONFIG.BBS or
// DORINFO1.DEF), then the file's bytes. A run-time error is an allowed end;
// anything else that escapes is a finding.
#include <algorithm>
#include <cstdint>
#include <string>

#include "door/session/areas.h"
#include "fuzz/fuzz_support.h"
#include "hostdata/host_files.h"
#include "platform/bytes.h"
#include "platform/runtime_error.h"

namespace {

using kx::fuzz::Door;
using kx::fuzz::ReadHost;
using kx::fuzz::WriteHost;

// The expected result of a fixed-size read from a file that may be too short: the bytes that
// exist, then zeros. The offset is tested first because substr throws when it lies past the end.
// Three bytes read as five from offset 0 give those three and two zeros.
std::string Padded(const std::string& bytes, std::size_t offset, std::size_t size) {
  std::string out = offset < bytes.size() ? bytes.substr(offset, size) : std::string();
  out.resize(size, '\0');
  return out;
}

void ExitInfo(Door& door, const std::string& bytes) {
  WriteHost("EXITINFO.BBS", bytes);
  kx::DosFile file;
  // The same DosFile goes through the read and the write-back, and is closed before ReadHost
  // compares the result.
  const kx::ExitInfoRecord record = kx::ReadExitInfo(door.paths, door.ctx.SbbsDir, file);
  KX_FUZZ_CHECK(record.raw == Padded(bytes, 0, kx::ExitInfoRecord::kSize), "EXITINFO.BBS read wrongly");
  KX_FUZZ_CHECK(record.UserName().size() <= kx::ExitInfoRecord::kUserNameArea, "user name past its area");
  KX_FUZZ_CHECK(record.Location().size() <= kx::ExitInfoRecord::kLocationArea, "location past its area");
  (void)record.Speed();
  (void)record.Security();
  (void)record.DownloadLimitKb();
  // A file shorter than kSize must grow to kSize with zeros, while a longer one must keep its
  // length and the bytes behind the record.
  kx::WriteExitInfo(file, record);
  file.Close();
  // Writing back what was read changes nothing but the zeros of a short file.
  KX_FUZZ_CHECK(ReadHost("EXITINFO.BBS") == Padded(bytes, 0, std::max(bytes.size(), kx::ExitInfoRecord::kSize)),
                "the write-back changed EXITINFO.BBS");
}

void Areas(Door& door, const std::string& bytes) {
  WriteHost("FLSEARCH.BBS", bytes);
  {
    // This first AreaFile lives in an inner block, so it is gone before the file is opened again
    // for ScanAreas.
    kx::AreaFile areas = kx::OpenAreaFile(door.paths, door.ctx.SbbsDir);
    std::size_t reads = 0;
    bool at_end = false;
    while (!at_end) {
      const kx::FileAreaRecord area = kx::ReadNextArea(areas, at_end);
      KX_FUZZ_CHECK(area.raw == Padded(bytes, reads * kx::FileAreaRecord::kSize, kx::FileAreaRecord::kSize),
                    "area record read wrongly");
      KX_FUZZ_CHECK(area.Name().size() <= kx::FileAreaRecord::kNameArea, "area name past its area");
      KX_FUZZ_CHECK(area.Path().size() <= kx::FileAreaRecord::kPathArea, "area path past its area");
      KX_FUZZ_CHECK(area.PathArea().size() == kx::FileAreaRecord::kPathArea, "path area of a wrong size");
      ++reads;
      // Checked inside the loop, so that an end flag that is not set becomes a finding instead of
      // a hang.
      KX_FUZZ_CHECK(reads <= bytes.size() / kx::FileAreaRecord::kSize + 1, "the area loop does not end");
    }
    // The end shows up one read late. Two whole records take three reads, the third all zeros; two
    // and a half also take three, the third padded.
    KX_FUZZ_CHECK(reads == bytes.size() / kx::FileAreaRecord::kSize + 1, "the area loop missed the extra read");
  }
  // The scan that start-up runs over the same records.
  kx::AreaFile areas = kx::OpenAreaFile(door.paths, door.ctx.SbbsDir);
  kx::DosFile list(door.paths, "C:\\KESTRIX.DIR", kx::OpenMode::Output);
  kx::ScanAreas(door.ctx, areas, list);
  list.Close();
  // An upper bound, with one above the whole records for the extra read.
  KX_FUZZ_CHECK(door.ctx.AreaNames.size() <= bytes.size() / kx::FileAreaRecord::kSize + 1, "more areas than records");
}

void Config(Door& door, const std::string& bytes) {
  WriteHost("CONFIG.BBS", bytes);
  try {
    const kx::HostConfig config = kx::ReadHostConfig(door.paths, door.ctx.SbbsDir);
    // This must come before the next two checks, which index bytes up to offset 422.
    KX_FUZZ_CHECK(bytes.size() > 422, "a CONFIG.BBS without its length byte was read");
    KX_FUZZ_CHECK(config.port == kx::GetS16(bytes, 0), "port word read wrongly");
    // The length byte is at 422 and the text starts at 423. substr cuts a length that runs past
    // the end, so length 200 with 12 bytes left expects those 12.
    KX_FUZZ_CHECK(config.text_dir == bytes.substr(423, kx::GetU8(bytes, 422)), "text folder read wrongly");
  } catch (const kx::RuntimeError&) {
    KX_FUZZ_CHECK(bytes.size() <= 422, "a whole CONFIG.BBS was refused");
  }
}

void DropFile(Door& door, const std::string& bytes) {
  WriteHost("DORINFO1.DEF", bytes);
  kx::DosFile drop = kx::OpenDropFile(door.paths, door.ctx.SbbsDir);
  const std::string left = kx::ReadTimeLeft(drop);
  KX_FUZZ_CHECK(left.find_first_of(std::string("\r\n\x1a", 3)) == std::string::npos,
                "the minutes-left line holds a line end");
  // An empty line passes, since find locates an empty string in any text.
  KX_FUZZ_CHECK(bytes.find(left) != std::string::npos, "the minutes-left line is not in the file");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Clearing replaces the file system object, and Door keeps paths built on it, so the order
  // matters.
  kx::fuzz::ClearScratch();
  kx::fuzz::Input in(data, size);
  // Empty input yields 0 here and runs ExitInfo on an empty file.
  const std::uint8_t which = in.Byte() % 4;
  const std::string bytes = in.Rest();
  Door door;
  try {
    switch (which) {
      case 0: ExitInfo(door, bytes); break;
      case 1: Areas(door, bytes); break;
      case 2: Config(door, bytes); break;
      default: DropFile(door, bytes); break;
    }
  } catch (const kx::RuntimeError&) {
  }
  return 0;
}
