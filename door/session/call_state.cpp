#include "door/session/call_state.h"

#include "platform/runtime_error.h"

namespace kx {

namespace {

void WriteCallState(SessionContext& ctx) {
  if (!ctx.CallStateFile.IsOpen()) return;
  try {
    ctx.CallStateFile.WriteAt(0, ctx.CallStatus.Encode());
  } catch (const RuntimeError&) {
    ctx.CallStateFile.Close();
  }
}

}  // namespace

void BeginCallState(SessionContext& ctx) {
  ctx.CallStatus = NodeStatusRecord{};
  ctx.CallStatus.Since = ctx.platform.clock.Now();
  ctx.CallStatus.Caller = ctx.ExitInfo.UserName();
  ctx.CallStatus.Place = ctx.ExitInfo.Location();
  try {
    ctx.CallStateFile =
        DosFile(ctx.platform.paths, ctx.SbbsDir + NodeStatusRecord::kFileName, OpenMode::Random);
  } catch (const RuntimeError&) {
    return;
  }
  WriteCallState(ctx);
}

void SetCallState(SessionContext& ctx, CallState state) {
  if (ctx.CallStatus.State == state) return;
  ctx.CallStatus.State = state;
  WriteCallState(ctx);
}

}  // namespace kx
