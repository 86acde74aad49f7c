#include "door/session/startup.h"

#include "door/session/areas.h"
#include "door/session/command_tail.h"
#include "hostdata/host_files.h"
#include "platform/node_lock.h"
#include "platform/numtext.h"
#include "platform/text.h"
#include "platform/version.h"

namespace kx {

void SetConstantTexts(SessionContext& ctx) {
  ctx.ClearScreenText = "\x1b[2J";
  ctx.VersionText = "v" + std::string(kVersion) + "\xE1";
  ctx.ProgramName = "Kestrix";
  ctx.ReturnChoiceKey = 4 + 48;
  ctx.ChoiceLimitKey = 4 + 49;
  ctx.RuleText = std::string(60, '\xC4');
  ctx.MonthNames = {"", "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
}

void EnterTestMode(SessionContext& ctx) {
  ctx.ConnectSpeed = 2400;
  ctx.platform.screen.Write("\xFE TestMode\r\n");
}

namespace {

// "/P" and the one character after it: a digit selects that port, anything
// else (or nothing) counts as 0.
std::int16_t PortFromSwitch(const SessionContext& ctx) {
  const std::string tail = CommandTail(ctx.platform.command_tail);
  std::size_t at = tail.find("/P") + 2;
  int digit = 0;
  if (at < tail.size() && tail[at] >= '0' && tail[at] <= '9') digit = tail[at] - '0';
  return static_cast<std::int16_t>(digit - 1);
}

}  // namespace

void ReadSetup(SessionContext& ctx) {
  ctx.NextReportNumber = 1;

  SetConstantTexts(ctx);

  ctx.SbbsDir = FindSbbsDir(ctx.platform.env);

  ctx.TransferLogPath = ctx.SbbsDir + "KESTRIX.ICL";

  HostConfig config = ReadHostConfig(ctx.platform.paths, ctx.SbbsDir);

  ctx.PortNumber = Wrap16(static_cast<long long>(config.port) - 1);

  if (HasSwitch(ctx, "/P")) ctx.PortNumber = PortFromSwitch(ctx);

  ctx.TextDir = WithBackslash(config.text_dir);

  // A bad area prefix ends the door before any file is written.
  if (HasSwitch(ctx, "/A")) AreaPrefix(ctx);
}

namespace {

// FLSEARCH.BBS, unless it is missing: then the caller has no area, which
// the sysop is told once.
std::optional<AreaFile> OpenAreasIfPresent(SessionContext& ctx) {
  const std::string dos_path = ctx.SbbsDir + "FLSEARCH.BBS";
  if (DosFileExists(ctx.platform.paths, dos_path)) return OpenAreaFile(ctx.platform.paths, ctx.SbbsDir);
  ctx.platform.screen.Write("\xFE No file areas: " + dos_path + " is not a file at " +
                            ctx.platform.paths.ToHost(dos_path) + "\r\n");
  return std::nullopt;
}

}  // namespace

bool TakeNode(SessionContext& ctx) {
  pid_t holder = 0;
  std::optional<NodeLock> lock = NodeLock::Take(ctx.platform.paths, ctx.SbbsDir, holder);
  // A BBS's front end that kestrix-node gave this node runs the door as its
  // child and holds the node's lock for the call.
  if (!lock && holder > 0 && ctx.platform.child.DescendsFrom(holder))
    lock = NodeLock::TakeUnder(ctx.platform.paths, ctx.SbbsDir);
  ctx.NodeHolder = holder;
  if (!lock) return false;
  ctx.Node = std::move(lock);
  return true;
}

std::optional<AreaFile> ReadCaller(SessionContext& ctx) {
  const DosPaths& paths = ctx.platform.paths;

  // Every file start-up only reads is read before it writes any, so a start
  // that fails on one leaves nothing behind.
  {
    // Opened for writing as well, so a record the door could not credit
    // is found before anything changes.
    DosFile exit_info;
    ctx.ExitInfo = ReadExitInfo(paths, ctx.SbbsDir, exit_info);
    ctx.ExitInfoPlace = {exit_info.DosPath(), exit_info.HostPath()};
    exit_info.Close();
  }
  std::optional<AreaFile> areas = OpenAreasIfPresent(ctx);
  DosFile drop_file = OpenDropFile(paths, ctx.SbbsDir);

  ctx.ConnectSpeed = static_cast<float>(ctx.ExitInfo.Speed());

  ctx.CallerSecurity = ctx.ExitInfo.Security();

  ctx.AnsiEnabled = static_cast<std::int16_t>(ctx.ExitInfo.Attribute() & 8);

  if (TestMode(ctx)) EnterTestMode(ctx);

  const auto flags = ctx.ExitInfo.Flags();
  for (std::size_t k = 1; k <= 4; ++k) ctx.CallerFlags[k] = flags[k - 1];

  ctx.TimeLeftText = ReadTimeLeft(drop_file);
  drop_file.Close();

  ctx.DownloadAllowanceKb = Clamp16(static_cast<long long>(ctx.ExitInfo.DownloadLimitKb()) -
                                    ctx.ExitInfo.Counter(ExitInfoRecord::kTodayDownloadKb));

  ctx.DownloadAllowanceText = ctx.DownloadAllowanceKb > 0 ? IntText(ctx.DownloadAllowanceKb) + "000" : " 10";
  return areas;
}

void WriteAreaList(SessionContext& ctx, std::optional<AreaFile> areas) {
  const DosPaths& paths = ctx.platform.paths;
  DosFile area_list(paths, ctx.SbbsDir + "KESTRIX.DIR", OpenMode::Output);
  // A request list left by an earlier call must not reach this caller.
  DosFile(paths, ctx.SbbsDir + "KESTRIX.PTH", OpenMode::Output).Close();
  if (areas) {
    ScanAreas(ctx, *areas, area_list);
    areas->file.Close();
  }
  area_list.Close();
}

void OpenSystemLog(SessionContext& ctx) {
  // Opened as every line is, so a log that cannot take one ends the start
  // and a missing one is begun.
  DosFile log(ctx.platform.paths, ctx.SbbsDir + "SYSTEM.LOG", OpenMode::Append);
  ctx.SystemLogPlace = {log.DosPath(), log.HostPath()};
  log.Close();

  ctx.platform.screen.ShowCursor(true);
}

}  // namespace kx
