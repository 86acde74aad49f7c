// The command tail and its switches.
#pragma once

#include <string>

#include "door/session_context.h"

namespace kx {

// The tail as the door reads it: leading blanks skipped, cut at CR or NUL,
// a–z upper-cased.
std::string CommandTail(const std::string& raw_tail);
bool HasSwitch(const SessionContext& ctx, const std::string& switch_text);
// The text after a switch up to the next "/", leading blanks skipped; the
// switch itself when it is absent.
std::string GETPARM(const SessionContext& ctx, const std::string& switch_text);
bool TestMode(const SessionContext& ctx);

}  // namespace kx
