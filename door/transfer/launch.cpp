#include "door/transfer/launch.h"

#include <optional>

#include "door/session/command_tail.h"
#include "door/terminal/output.h"
#include "door/transfer/report.h"
#include "door/transfer/system_log.h"
#include "platform/file_lock.h"
#include "platform/files.h"
#include "platform/numtext.h"
#include "platform/files.h"
#include "platform/text.h"

namespace kx {

namespace {

constexpr char kMark[] = "\xFE ";

// Where a log left by an earlier call is put, so it is never credited to
// this caller but is still there for the sysop.
std::string SetAsidePath(const SessionContext& ctx) { return ctx.SbbsDir + "KESTRIX.IC0"; }

void SetAsideOldLog(SessionContext& ctx) {
  if (!DosFileExists(ctx.platform.paths, ctx.TransferLogPath)) return;
  RenameDosFile(ctx.platform.paths, ctx.TransferLogPath, SetAsidePath(ctx));
  WriteLogEntry(ctx, ctx.ProgramName + ": Transfer log of an earlier call moved to " + SetAsidePath(ctx) +
                         ", not credited");
}

// The first runnable file the DOS name of the program stands for.
std::optional<std::string> FindTransferProgram(const SessionContext& ctx, const std::string& dos_program) {
  for (const char* extension : {"", ".COM", ".EXE", ".BAT"}) {
    std::string host = ctx.platform.paths.ToHost(dos_program + extension);
    if (IsRunnableFile(host)) return host;
  }
  return std::nullopt;
}

// Runs the program directly, never through a shell, so nothing in the
// command line's texts can become a command of its own.
void RunTransferProgram(SessionContext& ctx, const std::string& command_line) {
  const std::string dos_program = ctx.SbbsDir + "BIMODEM";
  std::optional<std::string> program = FindTransferProgram(ctx, dos_program);
  if (!program) return;

  ChildCommand command;
  command.program = *program;
  command.args = SplitAtBlanks(command_line.substr(dos_program.size()));
  command.env.emplace_back("CMDLINE", command_line);

  ChildLine line = ctx.platform.fossil.LendLine(ctx.PortNumber);
  command.env.emplace_back("FOSSIL_PORT" + Digits(ctx.PortNumber), line.setting);
  command.keep_fds = line.keep_fds;
  ctx.SystemLogFile.Flush();
  try {
    ctx.platform.child.Run(command);
  } catch (...) {
    ctx.platform.fossil.ReturnLine(ctx.PortNumber);
    throw;
  }
  ctx.platform.fossil.ReturnLine(ctx.PortNumber);
}

void ShowStatusDisplay(SessionContext& ctx, const std::string& command_line) {
  Screen& screen = ctx.platform.screen;
  // Everything up to "/F": the " /I " and the log path are left out.
  const long long shown =
      static_cast<long long>(command_line.size()) - static_cast<long long>(ctx.SbbsDir.size()) - 15;
  screen.Clear();
  screen.Write(kMark + command_line.substr(0, shown > 0 ? static_cast<std::size_t>(shown) : 0) + "\r\n");
  screen.MoveTo(25, 1);
  screen.Write(std::string(kMark) + "Online: " + ctx.ExitInfo.UserName() + " from " + ctx.ExitInfo.Location() +
               " - Ratio: " +
               RatioText(ctx.ExitInfo.Counter(ExitInfoRecord::kDownloadKb),
                         ctx.ExitInfo.Counter(ExitInfoRecord::kUploadKb)));
  // The transfer program's notes and progress scroll in rows 1 to 24 and
  // never reach the status row; LaunchTransfer gives the whole screen back.
  screen.Write("\x1b[1;24r");
  screen.MoveTo(2, 1);
}

}  // namespace

std::string TransferCommandLine(const SessionContext& ctx) {
  return ctx.SbbsDir + "BIMODEM /B" + SingleText(ctx.ConnectSpeed) + " /L" + IntText(ctx.PortNumber + 1) + " /S" +
         ctx.DownloadAllowanceText + " /T " + ctx.TimeLeftText + " /E0 /F /I " + ctx.TransferLogPath;
}

void LaunchTransfer(SessionContext& ctx) {
  BlankLine(ctx);
  BlankLine(ctx);
  SendLine(ctx, ctx.ColourTable[12] + "Start BiModem on your end NOW!");
  WriteLogEntry(ctx, ctx.ProgramName + ": " + ctx.ExitInfo.UserName() + " entered BiModem");
  const std::string command_line = TransferCommandLine(ctx);
  ShowStatusDisplay(ctx, command_line);
  if (!TestMode(ctx)) {
    SetAsideOldLog(ctx);
    RunTransferProgram(ctx, command_line);
  }
  ctx.platform.screen.Write("\x1b" "7" "\x1b[r" "\x1b" "8");
  WriteLogEntry(ctx, ctx.ProgramName + ": User returned from BiModem");
}

}  // namespace kx
