#include "door/terminal/idle.h"

#include "platform/numtext.h"

namespace kx {

void NoteActivity(SessionContext& ctx) { ctx.Idle.since_ms = ctx.platform.clock.MonotonicMs(); }

bool IdleLimitPassed(SessionContext& ctx, std::string_view what) {
  IdleClock& idle = ctx.Idle;
  idle.left_ms = -1;
  if (!idle.reached) {
    if (ctx.Settings.inactivity_ms <= 0) return false;
    const long long now = ctx.platform.clock.MonotonicMs();
    if (idle.since_ms < 0) idle.since_ms = now;
    idle.left_ms = idle.since_ms + ctx.Settings.inactivity_ms - now;
    if (idle.left_ms >= 0) return false;
    idle.left_ms = -1;
    idle.reached = true;
    ctx.platform.screen.Write("\r\n\xFE " + std::string(what) + " for " + Digits(ctx.Settings.inactivity_minutes) +
                              " minutes: the caller is taken as gone.\r\n");
  }
  ctx.CarrierFlag = 0;
  return true;
}

}  // namespace kx
