/*
 * Keeps the node's status in memory and rewrites the whole record at offset 0 on each change.
 * BeginCallState must run first, since an empty path makes every write a no-op. A failed write
 * clears the path, so later changes stay in memory.
 */
#include "door/session/call_state.h"

#include "platform/runtime_error.h"

namespace kx {

namespace {

void WriteCallState(SessionContext& ctx) {
  if (ctx.CallStatePath.empty()) return;
  try {
    DosFile(ctx.platform.paths.Files(), ctx.CallStatePath, ctx.SbbsDir + NodeStatusRecord::kFileName,
            OpenMode::Random)
        .WriteAt(0, ctx.CallStatus.Encode());
  } catch (const RuntimeError&) {
    ctx.CallStatePath.clear();
  }
}

}  // namespace

void BeginCallState(SessionContext& ctx) {
  ctx.CallStatus = NodeStatusRecord{};
  ctx.CallStatus.Since = ctx.platform.clock.Now();
  ctx.CallStatus.Caller = ctx.ExitInfo.UserName();
  ctx.CallStatus.Place = ctx.ExitInfo.Location();
  try {
    ctx.CallStatePath = ctx.platform.paths.ToHost(ctx.SbbsDir + NodeStatusRecord::kFileName);
  } catch (const RuntimeError&) {
    return;
  }
  WriteCallState(ctx);
}

void SetCallState(SessionContext& ctx, CallState state) {
  // An unchanged state costs no file access.
  if (ctx.CallStatus.State == state) return;
  ctx.CallStatus.State = state;
  WriteCallState(ctx);
}

}  // namespace kx
