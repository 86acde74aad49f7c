#include "door/session/startup.h"

#include "door/session/areas.h"
#include "door/terminal/output.h"
#include "door/terminal/port.h"
#include "door/transfer/menu.h"
#include "hostdata/host_files.h"
#include "platform/numtext.h"
#include "platform/text.h"

namespace kx {

std::string CommandTail(const std::string& raw_tail) {
  std::size_t start = raw_tail.find_first_not_of(' ');
  if (start == std::string::npos) return {};
  std::string tail = raw_tail.substr(start);
  std::size_t cut = tail.find_first_of(std::string("\r\0", 2));
  if (cut != std::string::npos) tail.resize(cut);
  return UpperAscii(tail);
}

bool HasSwitch(const SessionContext& ctx, const std::string& switch_text) {
  return CommandTail(ctx.platform.command_tail).find(switch_text) != std::string::npos;
}

std::string GETPARM(const SessionContext& ctx, const std::string& switch_text) {
  const std::string tail = CommandTail(ctx.platform.command_tail);
  std::size_t at = tail.find(switch_text);
  if (at == std::string::npos) return switch_text;
  // Every switch is two characters long; the value follows directly.
  std::size_t start = at + 2;
  if (start >= tail.size()) return {};
  std::size_t next_switch = tail.find('/', start);
  std::string value;
  if (next_switch != std::string::npos && next_switch > start)
    value = tail.substr(start, next_switch - start);
  else
    value = tail.substr(start);
  return TrimLeft(value);
}

bool TestMode(const SessionContext& ctx) { return HasSwitch(ctx, "/T"); }

void SetConstantTexts(SessionContext& ctx) {
  ctx.ClearScreenText = "\x1b[2J";
  ctx.VersionText = "v0.17\xE1";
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

bool StartUp(SessionContext& ctx) {
  const DosPaths& paths = ctx.platform.paths;

  ctx.NextReportNumber = 1;
  ctx.AreaIndex = 1;

  SetConstantTexts(ctx);

  ctx.SbbsDir = FindSbbsDir(paths.Env());

  ctx.TransferLogPath = ctx.SbbsDir + "KESTRIX.ICL";

  HostConfig config = ReadHostConfig(paths, ctx.SbbsDir);

  ctx.PortNumber = Wrap16(static_cast<long long>(config.port) - 1);

  if (HasSwitch(ctx, "/P")) ctx.PortNumber = PortFromSwitch(ctx);

  ctx.TextDir = WithBackslash(config.text_dir);

  if (!PortInit(ctx, ctx.PortNumber)) return false;

  ctx.ExitInfo = ReadExitInfo(paths, ctx.SbbsDir, ctx.ExitInfoFile);
  AreaFile areas = OpenAreaFile(paths, ctx.SbbsDir);
  DosFile area_list(paths, ctx.SbbsDir + "KESTRIX.DIR", OpenMode::Output);
  // A request list left by an earlier call must not reach this caller.
  DosFile(paths, ctx.SbbsDir + "KESTRIX.PTH", OpenMode::Output).Close();
  DosFile drop_file = OpenDropFile(paths, ctx.SbbsDir);
  ctx.LocalConsoleOpen = true;

  ctx.ConnectSpeed = static_cast<float>(ctx.ExitInfo.Speed());

  ctx.CallerSecurity = ctx.ExitInfo.Security();

  ctx.AnsiEnabled = static_cast<std::int16_t>(ctx.ExitInfo.Attribute() & 8);

  if (TestMode(ctx)) EnterTestMode(ctx);

  const auto flags = ctx.ExitInfo.Flags();
  for (std::size_t k = 1; k <= 4; ++k) ctx.CallerFlags[k] = flags[k - 1];

  ctx.TimeLeftText = ReadTimeLeft(drop_file);

  ctx.DownloadAllowanceKb = Clamp16(static_cast<long long>(ctx.ExitInfo.DownloadLimitKb()) -
                                    ctx.ExitInfo.Counter(ExitInfoRecord::kTodayDownloadKb));

  ScanAreas(ctx, areas, area_list);

  areas.file.Close();
  area_list.Close();
  drop_file.Close();

  ctx.DownloadAllowanceText = ctx.DownloadAllowanceKb > 0 ? IntText(ctx.DownloadAllowanceKb) + "000" : " 10";

  BlankLine(ctx);

  FillColourTable(ctx);

  ctx.SystemLogFile = DosFile(paths, ctx.SbbsDir + "SYSTEM.LOG", OpenMode::Append);

  ctx.platform.screen.ShowCursor(true);
  return true;
}

int RunDoor(Platform& platform) {
  SessionContext ctx(platform);
  if (!StartUp(ctx)) return 0;
  RunMenu(ctx);
  return 0;
}

}  // namespace kx
