#include "door/call.h"

#include "door/session/call_state.h"
#include "door/session/command_tail.h"
#include "door/session/startup.h"
#include "door/terminal/output.h"
#include "door/terminal/port.h"
#include "door/transfer/launch.h"
#include "door/transfer/menu.h"
#include "door/transfer/report.h"
#include "door/transfer/transfer_log.h"
#include "platform/runtime_error.h"

namespace kx {

namespace {

// A second door on a folder in use changes nothing: the caller is told, the
// port let go, and the run ends as a run-time error that names the folder.
[[noreturn]] void NodeBusy(SessionContext& ctx) {
  SendLine(ctx, " ");
  SendLine(ctx, "This node is busy with another call. Please call again later.");
  const std::string in_use = "the SuperBBS folder " + ctx.SbbsDir + " is in use" +
                             (ctx.NodeHolder > 0 ? " by process " + std::to_string(ctx.NodeHolder) : std::string());
  ctx.platform.screen.Write("\xFE " + in_use + "\r\n");
  PortClose(ctx, ctx.PortNumber);
  throw RuntimeError(in_use);
}

}  // namespace

bool StartUp(SessionContext& ctx) {
  ReadSetup(ctx);
  if (!PortInit(ctx, ctx.PortNumber)) return false;
  std::optional<AreaFile> areas = ReadCaller(ctx);
  // The folder is this call's from here on, before any file in it changes.
  if (!TakeNode(ctx)) NodeBusy(ctx);
  BeginCallState(ctx);
  WriteAreaList(ctx, std::move(areas));
  BlankLine(ctx);
  FillColourTable(ctx);
  OpenSystemLog(ctx);
  if (!TestMode(ctx)) FinishCutShortLog(ctx);
  return true;
}

void RunCall(SessionContext& ctx) {
  // A transfer that could not begin leaves the caller at the menu.
  while (RunMenu(ctx) == '1') {
    if (!LaunchTransfer(ctx)) continue;
    ProcessTransferLog(ctx);
    ShowSummary(ctx);
    break;
  }
  CloseCall(ctx);
}

void CloseCall(SessionContext& ctx) {
  SetCallState(ctx, CallState::Ending);
  SendLine(ctx, ctx.ColourTable[7]);
  PortClose(ctx, ctx.PortNumber);
  ctx.platform.screen.ShowCursor(false);
  ctx.platform.screen.Clear();
}

int RunDoor(Platform& platform) {
  SessionContext ctx(platform);
  if (!StartUp(ctx)) return 0;
  RunCall(ctx);
  return 0;
}

}  // namespace kx
