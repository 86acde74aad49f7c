// The main menu.
#pragma once

#include <cstdint>

#include "door/session_context.h"

namespace kx {

// The menu until the caller leaves it: help and requests return to it.
// Returns the echoed choice: '1' starts the transfer, anything else (the
// choice 4, a lost carrier, the idle limit) ends the call.
std::int16_t RunMenu(SessionContext& ctx);
void ShowMenu(SessionContext& ctx);
void GetMenuChoice(SessionContext& ctx);
void EchoChoice(SessionContext& ctx, std::int16_t choice);

// The 55-character credit of the menu's title box.
extern const char kMenuCredit[];

}  // namespace kx
