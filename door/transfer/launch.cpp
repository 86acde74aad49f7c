#include "door/session/call_state.h"
#include "door/transfer/launch.h"

#include <algorithm>
#include <optional>

#include "door/session/command_tail.h"
#include "door/terminal/input.h"
#include "door/terminal/output.h"
#include "door/transfer/report.h"
#include "door/transfer/system_log.h"
#include "door/transfer/transfer_log.h"
#include "platform/file_lock.h"
#include "platform/files.h"
#include "platform/numtext.h"
#include "platform/runtime_error.h"
#include "platform/text.h"

namespace kx {

namespace {

constexpr char kMark[] = "\xFE ";

constexpr const char* kExtensions[] = {"", ".COM", ".EXE", ".BAT"};

// A DOS program begins with the letters of its header; this host cannot run it.
bool IsDosProgram(const SessionContext& ctx, const std::string& dos_path) {
  try {
    return DosFile(ctx.platform.paths, dos_path, OpenMode::Input).ReadAt(0, 2) == "MZ";
  } catch (const RuntimeError&) {
    return false;
  }
}

// The DOS path of the first runnable file the name of the program stands
// for, or why there is none.
struct FoundProgram {
  std::string dos_path;
  std::string host_path;
  std::optional<std::string> failure;
};

FoundProgram FindTransferProgram(const SessionContext& ctx, const std::string& dos_program) {
  const DosPaths& paths = ctx.platform.paths;
  std::optional<FoundProgram> not_runnable;
  for (const char* extension : kExtensions) {
    const std::string dos_path = dos_program + extension;
    const std::string host = paths.ToHost(dos_path);
    if (IsRunnableFile(paths.Files(), host)) {
      if (IsDosProgram(ctx, dos_path)) return {dos_path, host, dos_path + " at " + host + " is a DOS program"};
      return {dos_path, host, std::nullopt};
    }
    if (!not_runnable && DosFileExists(paths, dos_path))
      not_runnable = FoundProgram{dos_path, host, dos_path + " at " + host + " is not executable"};
  }
  if (not_runnable) return *not_runnable;
  return {dos_program, paths.ToHost(dos_program),
          dos_program + " is not at " + paths.ToHost(dos_program) + ", nor with .COM, .EXE or .BAT"};
}

// What the run of the transfer program says about how it went: nothing
// when it ran to its end.
struct RunFailure {
  std::string caller_text;
  std::string sysop_text;
};

constexpr char kNotStarted[] = "The transfer program could not be started.";

// Runs the program directly, never through a shell, so nothing in the
// command line's texts can become a command of its own.
std::optional<RunFailure> RunTransferProgram(SessionContext& ctx, const std::string& command_line) {
  const std::string dos_program = ctx.SbbsDir + "BIMODEM";
  const FoundProgram program = FindTransferProgram(ctx, dos_program);
  if (program.failure) return RunFailure{kNotStarted, "BiModem could not be started: " + *program.failure};

  ChildCommand command;
  command.program = program.host_path;
  command.args = SplitAtBlanks(command_line.substr(dos_program.size()));
  command.env.emplace_back("CMDLINE", command_line);

  ChildLine line = ctx.platform.fossil.LendLine(ctx.PortNumber);
  command.env.emplace_back("FOSSIL_PORT" + Digits(ctx.PortNumber), line.setting);
  command.keep_fds = line.keep_fds;
  int status = 0;
  try {
    status = ctx.platform.child.Run(command);
  } catch (...) {
    ctx.platform.fossil.ReturnLine(ctx.PortNumber);
    throw;
  }
  ctx.platform.fossil.ReturnLine(ctx.PortNumber);
  // 126 and 127 are what a program that could not be executed ends with;
  // above 128, the signal that ended it.
  if (status == 126 || status == 127)
    return RunFailure{kNotStarted, "BiModem could not be started: " + program.dos_path + " at " + program.host_path +
                                       " ended with status " + Digits(status)};
  if (status > 128)
    return RunFailure{"The transfer program ended before its time.",
                      "BiModem ended by signal " + Digits(status - 128) + ": " + program.dos_path + " at " +
                          program.host_path};
  // Any other status but 0 is the program's own run-time error (a bad
  // setting, a log it cannot write): whatever it did not do, it says why
  // on its standard error.
  if (status != 0)
    return RunFailure{"The transfer program ended with an error.",
                      "BiModem ended with status " + Digits(status) + ": " + program.dos_path + " at " +
                          program.host_path};
  return std::nullopt;
}

// The command line up to the minutes left.
std::string CommandLineBeforeMinutes(const SessionContext& ctx) {
  return ctx.SbbsDir + "BIMODEM /B" + SingleText(ctx.ConnectSpeed) + " /L" + IntText(ctx.PortNumber + 1) + " /S" +
         ctx.DownloadAllowanceText + " /T ";
}

void ShowStatusDisplay(SessionContext& ctx, const std::string& command_line) {
  Screen& screen = ctx.platform.screen;
  // Everything up to "/F": the " /I " and the log path are left out.
  const long long shown =
      static_cast<long long>(command_line.size()) - static_cast<long long>(ctx.SbbsDir.size()) - 15;
  const std::string line = command_line.substr(0, shown > 0 ? static_cast<std::size_t>(shown) : 0);
  screen.Clear();
  // The minutes left are line 12 of the drop file, as the BBS wrote it.
  const std::size_t minutes_at = std::min(CommandLineBeforeMinutes(ctx).size(), line.size());
  const std::size_t minutes_size = std::min(ctx.TimeLeftText.size(), line.size() - minutes_at);
  screen.Write(kMark + line.substr(0, minutes_at));
  screen.WriteGlyphs(line.substr(minutes_at, minutes_size));
  screen.Write(line.substr(minutes_at + minutes_size) + "\r\n");
  screen.MoveTo(25, 1);
  // The name and the place come from the caller's record: their control
  // bytes are shown as pictures.
  screen.Write(std::string(kMark) + "Online: ");
  screen.WriteGlyphs(ctx.ExitInfo.UserName());
  screen.Write(" from ");
  screen.WriteGlyphs(ctx.ExitInfo.Location());
  screen.Write(" - Ratio: " + RatioText(ctx.ExitInfo.Counter(ExitInfoRecord::kDownloadKb),
                                        ctx.ExitInfo.Counter(ExitInfoRecord::kUploadKb)));
  // The transfer program's notes and progress scroll in rows 1 to 24 and
  // never reach the status row; LaunchTransfer gives the whole screen back.
  screen.Write("\x1b[1;24r");
  screen.MoveTo(2, 1);
}

// The journal of the crediting to come. Without it no transfer could be
// credited exactly once, so none is made: the caller is told, and the
// console and SYSTEM.LOG name what failed, the console even when
// SYSTEM.LOG, on the same full disk, cannot take the line.
bool BeginJournal(SessionContext& ctx) {
  try {
    BeginCreditJournal(ctx);
    return true;
  } catch (const RuntimeError& e) {
    const std::string text = "No transfers: the crediting journal cannot be begun: " + std::string(e.what());
    ctx.platform.screen.Write(kMark + text + "\r\n");
    try {
      WriteLogEntry(ctx, ctx.ProgramName + ": " + text);
    } catch (const RuntimeError&) {
      // Said on the console already; the call goes on to the menu.
    }
    BlankLine(ctx);
    SendLine(ctx, ctx.ColourTable[12] + "The board cannot take transfers now. Please try again later.");
    WaitAnyKey(ctx);
    return false;
  }
}

}  // namespace

std::string TransferCommandLine(const SessionContext& ctx) {
  return CommandLineBeforeMinutes(ctx) + ctx.TimeLeftText + " /E0 /F /I " + ctx.TransferLogPath;
}

bool LaunchTransfer(SessionContext& ctx) {
  if (!TestMode(ctx) && !BeginJournal(ctx)) return false;
  SetCallState(ctx, CallState::Transfer);
  BlankLine(ctx);
  BlankLine(ctx);
  SendLine(ctx, ctx.ColourTable[12] + "Start BiModem on your end NOW!");
  WriteLogEntry(ctx, ctx.ProgramName + ": " + ctx.ExitInfo.UserName() + " entered BiModem");
  const std::string command_line = TransferCommandLine(ctx);
  ShowStatusDisplay(ctx, command_line);
  std::optional<RunFailure> failure;
  if (!TestMode(ctx)) failure = RunTransferProgram(ctx, command_line);
  ctx.platform.screen.Write("\x1b" "7" "\x1b[r" "\x1b" "8");
  WriteLogEntry(ctx, ctx.ProgramName + ": User returned from BiModem");
  if (failure) {
    ctx.platform.screen.Write(std::string("\r\n") + kMark + failure->sysop_text + "\r\n");
    WriteLogEntry(ctx, ctx.ProgramName + ": " + failure->sysop_text);
    SendLine(ctx, ctx.ColourTable[12] + failure->caller_text);
  }
  return true;
}

}  // namespace kx
