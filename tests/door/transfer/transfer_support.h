// A door session after the transfer program: drive C: in a temporary folder
// with the SuperBBS folder C:\SBBS\ and two areas, C:\FILES\ and C:\UP\,
// the caller's record and the system log open, and builders for the
// transfer log.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "door/transfer/transfer_log.h"
#include "tests/door/transfer/door_fixture.h"

namespace kx::test {

inline std::uint16_t DosDate(int day, int month, int year) {
  return static_cast<std::uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}

inline std::string LogRecord(char direction, const std::string& path, char result, const std::string& description,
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

struct TransferDoor {
  explicit TransferDoor(bool ansi = true, const std::string& tail = "")
      : door(ansi, Environment({{"DOS_DRIVE_C", drive.Str()}})) {
    drive.MakeDir("SBBS");
    drive.MakeDir("FILES");
    drive.MakeDir("UP");
    door.ctx.SbbsDir = "C:\\SBBS\\";
    door.ctx.TransferLogPath = "C:\\SBBS\\KESTRIX.ICL";
    door.platform.command_tail = tail;
  }

  // EXITINFO.BBS holds `exit_info` (the record and any bytes after it); the
  // record is read from it and both files stay open, as start-up leaves them.
  void OpenSessionFiles(const std::string& exit_info) {
    drive.Write("SBBS/EXITINFO.BBS", exit_info);
    ctx().ExitInfo.raw = exit_info.substr(0, ExitInfoRecord::kSize);
    ctx().ExitInfoFile = DosFile(door.paths, "C:\\SBBS\\EXITINFO.BBS", OpenMode::Random);
    ctx().SystemLogFile = DosFile(door.paths, "C:\\SBBS\\SYSTEM.LOG", OpenMode::Append);
  }
  void OpenSessionFiles() { OpenSessionFiles(ctx().ExitInfo.raw); }

  SessionContext& ctx() { return door.ctx; }
  std::string SystemLog() const { return drive.Exists("SBBS/SYSTEM.LOG") ? drive.Read("SBBS/SYSTEM.LOG") : ""; }

  TempDir drive;  // before the door, whose drive C: it is
  DoorFixture door;
};

}  // namespace kx::test
