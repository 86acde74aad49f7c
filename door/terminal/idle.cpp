/*
 * Measures idle time from one session timestamp, set by NoteActivity or else by the first check
 * under a limit, and latches once the limit is passed.
 */
#include "door/terminal/idle.h"

#include "platform/numtext.h"

namespace kx {

void NoteActivity(SessionContext& ctx) { ctx.Idle.since_ms = ctx.platform.clock.MonotonicMs(); }

bool IdleLimitPassed(SessionContext& ctx) {
  IdleClock& idle = ctx.Idle;
  idle.left_ms = -1;
  if (!idle.reached) {
    if (ctx.Settings.inactivity_ms <= 0) return false;
    const long long now = ctx.platform.clock.MonotonicMs();
    if (idle.since_ms < 0) idle.since_ms = now;
    idle.left_ms = idle.since_ms + ctx.Settings.inactivity_ms - now;
    // Reaching the limit exactly is still in time: with 60000 ms, 60000 elapsed leaves 0, while
    // 60001 leaves -1 and latches.
    if (idle.left_ms >= 0) return false;
    idle.left_ms = -1;
    idle.reached = true;
  }
  ctx.CarrierFlag = 0;
  return true;
}

std::string IdleLimitText(const SessionContext& ctx, const std::string& what) {
  const long minutes = ctx.Settings.inactivity_minutes;
  return what + " for " + Digits(minutes) + (minutes == 1 ? " minute" : " minutes");
}

}  // namespace kx
