#include "door/call.h"

#include "door/session/command_tail.h"
#include "door/session/startup.h"
#include "door/terminal/output.h"
#include "door/terminal/port.h"
#include "door/transfer/launch.h"
#include "door/transfer/menu.h"
#include "door/transfer/report.h"
#include "door/transfer/transfer_log.h"

namespace kx {

bool StartUp(SessionContext& ctx) {
  ReadSetup(ctx);
  if (!PortInit(ctx, ctx.PortNumber)) return false;
  ReadCaller(ctx);
  BlankLine(ctx);
  FillColourTable(ctx);
  OpenSystemLog(ctx);
  if (!TestMode(ctx)) FinishCutShortLog(ctx);
  return true;
}

void RunCall(SessionContext& ctx) {
  if (RunMenu(ctx) == '1') {
    LaunchTransfer(ctx);
    ProcessTransferLog(ctx);
    ShowSummary(ctx);
  }
  CloseCall(ctx);
}

void CloseCall(SessionContext& ctx) {
  SendLine(ctx, ctx.ColourTable[7]);
  if (ctx.ExitInfoFile.IsOpen()) ctx.ExitInfoFile.Close();
  if (ctx.SystemLogFile.IsOpen()) ctx.SystemLogFile.Close();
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
