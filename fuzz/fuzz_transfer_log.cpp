// The processing of a transfer log of one record (or that record twice)
// against a small tree, with the caller's keys scripted and the carrier lost
// once they run out.
//
// Input: two flag bytes, a raw byte, Cps, FileDate, FileSize, a counted file
// name, a counted description, a counter base, then the caller's keys.
// flags: bits 0-1 direction (R, S, S, the raw byte), bit 2 result (blank or
// the raw byte), bit 3 "/N", bit 4 "/T", bits 5-7 the record's folder.
// options: bit 0 ANSI, bit 1 the record twice, bit 2 a short piece behind,
// bit 3 the counters start from the counter base, bit 4 the line takes a
// few bytes per write, bit 5 the clock runs a second per reading.
#include <cstdint>
#include <string>

#include "door/transfer/transfer_log.h"
#include "fuzz/fuzz_support.h"
#include "platform/runtime_error.h"

namespace {

using kx::fuzz::ReadHost;

// Folders a record may name. Every one stays inside drive C: or fails on
// an unmapped drive: the fuzzer never reaches a host folder outside.
const char* const kFolders[] = {"C:\\FILES\\", "C:\\UP\\", "C:\\", "C:\\NOPE\\", "D:\\X\\", "C:\\FILES\\",
                                "C:\\UP\\",    "C:\\FILES\\"};

const char kFilesList[] =
    "FOO.ZIP      [7]Some text\r\n"
    "BAR.ARC      Some text about FOO.ZIP\r\n"
    "NINE.TXT     [9]Nine\r\n"
    "ODD.TXT      [ 5]abc\r\n"
    "SHORT\r\n"
    "foo.zip      [3]lower case\r\n";

bool CleanList(const std::string& list) {
  for (char c : list) {
    auto b = static_cast<unsigned char>(c);
    if ((b < 32 && c != '\r' && c != '\n') || b == 127) return false;
  }
  return true;
}

void CheckLists() {
  for (const std::string& path : kx::fuzz::ScratchEntries()) {
    if (!path.ends_with("/FILES.BBS") || !kx::fuzz::ScratchFiles()->IsFile(path)) continue;
    KX_FUZZ_CHECK(CleanList(kx::fuzz::ScratchFiles()->ReadFile(path)), "a control byte reached " + path);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kx::fuzz::ClearScratch();
  kx::fuzz::Input in(data, size);
  const std::uint8_t flags = in.Byte();
  const std::uint8_t options = in.Byte();
  const char raw = static_cast<char>(in.Byte());

  kx::TransferLogRecord record;
  const char directions[] = {'R', 'S', 'S', raw};
  record.Direction = directions[flags & 3];
  record.Result = (flags & 4) ? raw : ' ';
  record.Cps = static_cast<std::int16_t>(in.Word());
  record.FileDate = in.Word();
  record.FileSize = static_cast<std::int32_t>(in.Long());
  // No "\" in the name: it would move the folder outside the tree.
  std::string name = in.Counted(kx::TransferLogRecord::kFilePathSize);
  for (char& c : name)
    if (c == '\\') c = '_';
  record.FilePath = kFolders[flags >> 5] + name;
  record.Description = in.Counted(kx::TransferLogRecord::kDescriptionSize);
  const std::int16_t counter_base = static_cast<std::int16_t>(in.Word());

  std::string tail;
  if (flags & 8) tail += "/N ";
  if (flags & 16) tail += "/T ";
  kx::fuzz::Door door(tail, options & 1);
  kx::SessionContext& session = door.ctx;
  // The caller's keys, one per read (0 and the next byte for an extended
  // key); when they run out, the caller hangs up.
  door.keyboard.hang_up = &door.fossil;
  if (options & 16) door.fossil.max_accept = 1 + (options >> 6);
  if (options & 32) door.clock.step_ms = 1000;
  while (!in.Empty()) {
    std::string key(1, static_cast<char>(in.Byte()));
    if (key[0] == '\0') key.push_back(static_cast<char>(in.Byte()));
    door.keyboard.keys.push_back(key);
  }

  if (options & 8)
    for (std::size_t counter : {kx::ExitInfoRecord::kUploads, kx::ExitInfoRecord::kDownloads,
                                kx::ExitInfoRecord::kUploadKb, kx::ExitInfoRecord::kDownloadKb,
                                kx::ExitInfoRecord::kTodayDownloadKb})
      session.ExitInfo.SetCounter(counter, counter_base);
  const std::string exit_info = session.ExitInfo.raw;

  kx::fuzz::MakeHostDir("FILES");
  kx::fuzz::MakeHostDir("UP");
  kx::fuzz::WriteHost("FILES/FILES.BBS", kFilesList);
  kx::fuzz::WriteHost("EXITINFO.BBS", exit_info);
  std::string log = record.Encode();
  if (options & 2) log += log;
  if (options & 4) log += log.substr(0, static_cast<std::size_t>(counter_base & 0xFF));
  kx::fuzz::WriteHost("KESTRIX.ICL", log);
  session.ExitInfoPlace = {"C:\\EXITINFO.BBS", door.paths.ToHost("C:\\EXITINFO.BBS")};
  session.SystemLogPlace = {"C:\\SYSTEM.LOG", door.paths.ToHost("C:\\SYSTEM.LOG")};

  bool ended = false;
  try {
    kx::ProcessTransferLog(session);
    ended = true;
  } catch (const kx::RuntimeError&) {
  }
  CheckLists();
  if (!ended) return 0;

  const bool test_mode = flags & 16;
  KX_FUZZ_CHECK(test_mode == kx::fuzz::ExistsHost("KESTRIX.ICL"), "the log was kept or deleted wrongly");
  const std::string after = ReadHost("EXITINFO.BBS");
  KX_FUZZ_CHECK(after.size() == exit_info.size(), "EXITINFO.BBS changed size");
  // Only the five counters may change.
  for (std::size_t i = 0; i < exit_info.size(); ++i)
    if (i < kx::ExitInfoRecord::kUploads || i >= kx::ExitInfoRecord::kTodayDownloadKb + 2)
      KX_FUZZ_CHECK(after[i] == exit_info[i], "a byte outside the counters changed in EXITINFO.BBS");
  if (test_mode) KX_FUZZ_CHECK(after == exit_info, "EXITINFO.BBS written under /T");
  // A name of 1 to 13 characters is padded to 13: every line is 58 long.
  if (!name.empty() && kx::fuzz::ExistsHost("UP/FILES.BBS")) {
    const std::string list = ReadHost("UP/FILES.BBS");
    for (std::size_t at = 0; at < list.size(); at += 60)
      KX_FUZZ_CHECK(list.compare(at + 58, 2, "\r\n") == 0, "an upload line is not 58 characters");
  }
  return 0;
}
