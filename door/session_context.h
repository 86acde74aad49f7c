// The state of one call: filled by start-up, read by everything after it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <map>
#include <string>
#include <vector>

#include "door/session/door_settings.h"
#include "hostdata/node_status.h"
#include "hostdata/records.h"
#include "platform/node_lock.h"
#include "platform/files.h"
#include "platform/platform.h"

namespace kx {

// The key state of every key loop.
struct KeyState {
  std::int16_t NoKey = 0;
  std::int16_t KeyCode = 0;
  std::string KeyText;
  bool FromLine = false;  // the key waiting is the caller's, not the sysop's
  bool AfterCr = false;   // the caller's last key was Enter: an LF or NUL next is part of it
  std::string Sequence;   // an escape sequence of the caller's begun and not yet ended
};

// The idle clock of the call's waits (door/terminal/idle.h).
struct IdleClock {
  long long since_ms = -1;  // MonotonicMs of the last activity; -1: not started
  bool reached = false;     // the limit was passed: the caller counts as gone
  long long left_ms = -1;   // what the last look found left, for the sleep after it
};

struct SessionContext {
  explicit SessionContext(Platform& p) : platform(p), Settings(ReadDoorSettings(p.env)) {}

  Platform& platform;
  DoorSettings Settings;
  // The SuperBBS folder is this call's while the lock is held.
  std::optional<NodeLock> Node;
  pid_t NodeHolder = 0;
  // What the call is doing, for the sysop's table (KESTRIX.STA).
  NodeStatusRecord CallStatus;
  // Its host path, opened for each write, so an idle door holds no
  // descriptor for it; empty once a write has failed.
  std::string CallStatePath;

  std::int16_t NextReportNumber = 1;
  std::string ClearScreenText;
  std::string VersionText;
  std::string ProgramName;
  std::int16_t ReturnChoiceKey = 52;
  std::int16_t ChoiceLimitKey = 53;
  std::string RuleText;
  std::string SbbsDir;
  std::array<std::string, 13> MonthNames;  // 1 to 12
  std::string TransferLogPath;
  std::int16_t PortNumber = 0;
  std::string TextDir;
  std::string HelpHostPath;  // the help text, once found in TextDir
  // A file the call opens for each use, so a door that waits holds no
  // descriptor for it: its DOS path and the host path it was found at when
  // the call began.
  struct FilePlace {
    std::string dos;
    std::string host;
    DosFile Open(FileSystem& files, OpenMode mode) const { return DosFile(files, host, dos, mode); }
  };
  ExitInfoRecord ExitInfo;
  FilePlace ExitInfoPlace;
  float ConnectSpeed = 0;
  std::uint16_t CallerSecurity = 0;
  std::int16_t AnsiEnabled = 0;
  std::array<std::uint8_t, 5> CallerFlags{};  // 1 to 4
  std::string TimeLeftText;
  std::int16_t DownloadAllowanceKb = 0;
  // Every usable area keeps its name, in the order of FLSEARCH.BBS.
  std::vector<std::string> AreaNames;
  std::string DownloadAllowanceText;
  std::array<std::string, 17> ColourTable;
  FilePlace SystemLogPlace;

  std::int16_t CarrierFlag = 0;
  // The caller is gone (carrier, idle limit) or the sysop ended the call:
  // the call winds down, showing no more menus.
  bool CallEnding = false;
  bool EndedBySysop = false;
  KeyState Keys;
  std::string LineBuffer;
  std::int32_t TransferBytes = 0;
  // The caller's line was let go quiet after the transfer (before the first
  // description prompt).
  bool LineSettled = false;
  // Where each FILES.BBS the call has opened lies, by its DOS path: its
  // host path and its real path, looked up once per call, not once per
  // record.
  struct ListPlace {
    std::string host;
    std::string real;
  };
  std::map<std::string, ListPlace> ListPlaces;
  // The lists changed since the crediting's last flush, by real path, with
  // their DOS paths: flushed once each when the crediting ends.
  std::map<std::string, std::string> ListsToFlush;

  IdleClock Idle;
  // The moment an output wait first found the carrier gone (MonotonicMs; -1
  // while the carrier is there), and what the last output wait found left
  // until its limit, for the sleep that follows (-1: no limit).
  long long DeadLineSinceMs = -1;
  long long OutputWaitLeftMs = -1;
};

}  // namespace kx
