// The node's status record (KESTRIX.STA) for the sysop's table of who is
// on: begun once the node is this call's, and written in place at every
// change of the call's state. A record that cannot be written costs only
// the table, never the call.
#pragma once

#include "door/session_context.h"
#include "hostdata/node_status.h"

namespace kx {

void BeginCallState(SessionContext& ctx);
void SetCallState(SessionContext& ctx, CallState state);

}  // namespace kx
