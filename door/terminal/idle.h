// The idle clock that every wait of the call keeps: a key wait and an
// output wait alike count as the caller gone once nothing has happened for
// KESTRIX_INACTIVITY_MINUTES (0 turns the limit off). It starts again at
// every key, every line sent and every block the driver takes.
#pragma once

#include <string>

#include "door/session_context.h"

namespace kx {

// Something happened: the clock starts again.
void NoteActivity(SessionContext& ctx);
// True once the clock has passed the limit; from then on it stays true for
// the rest of the call (ctx.Idle.reached), and CarrierFlag reads 0 after
// every call that returns true, as after a loss. Leaves in ctx.Idle.left_ms
// the time left, for the sleep that follows (-1: no limit).
bool IdleLimitPassed(SessionContext& ctx);
// "<what> for 5 minutes" (or "1 minute"): what the limit was.
std::string IdleLimitText(const SessionContext& ctx, const std::string& what);

}  // namespace kx
