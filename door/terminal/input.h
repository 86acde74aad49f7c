// Key input from both sides: the three polling steps every key loop is made
// of, the echo and editing of an accepted key, and the press-any-key wait.
#pragma once

#include "door/session/session_context.h"

namespace kx {

void PollRemoteKey(SessionContext& ctx);
void PollLocalKey(SessionContext& ctx);
void AcceptKey(SessionContext& ctx);
void WaitAnyKey(SessionContext& ctx);

}  // namespace kx
