// One call from start to end. Every step returns here; the sequence in
// call.cpp is the whole call.
#pragma once

#include "door/session_context.h"
#include "platform/platform.h"

namespace kx {

// Start-up, ending with a transfer log that a call cut short left finished
// (not under "/T"). False when the port could not be opened and the program
// must end (status 0) without the closing sequence.
bool StartUp(SessionContext& ctx);
// Everything after start-up: the menu, the transfer with its log and
// summary when the caller chose it, and the closing sequence.
void RunCall(SessionContext& ctx);
// Colour reset, files closed, port drained and released, local screen
// cleared.
void CloseCall(SessionContext& ctx);

// The door from start-up to its end; returns the exit status.
int RunDoor(Platform& platform);

}  // namespace kx
