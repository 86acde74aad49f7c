// Start-up: the command tail, the switches, and the sequence that turns the
// environment and the SuperBBS files into a SessionContext.
#pragma once

#include <string>

#include "door/session/session_context.h"

namespace kx {

// The tail as the door reads it: leading blanks skipped, cut at CR or NUL,
// a–z upper-cased.
std::string CommandTail(const std::string& raw_tail);
bool HasSwitch(const SessionContext& ctx, const std::string& switch_text);
std::string GETPARM(const SessionContext& ctx, const std::string& switch_text);
bool TestMode(const SessionContext& ctx);
void EnterTestMode(SessionContext& ctx);
// The program's constant texts and menu keys, and the month names.
void SetConstantTexts(SessionContext& ctx);

// The whole start-up sequence. False when the port could not be opened and
// the program must end (status 0) without the closing sequence.
bool StartUp(SessionContext& ctx);

// The door from start-up to its end; returns the exit status.
int RunDoor(Platform& platform);

}  // namespace kx
