// The main menu and the closing sequence.
#pragma once

#include <cstdint>

#include "door/session/session_context.h"

namespace kx {

void RunMenu(SessionContext& ctx);
void ShowMenu(SessionContext& ctx);
void GetMenuChoice(SessionContext& ctx);
void EchoChoice(SessionContext& ctx, std::int16_t choice);
// Colour reset, files closed, port drained and released, local screen
// cleared. The caller then ends the program with status 0.
void ExitDoor(SessionContext& ctx);

// The 55-character credit of the menu's title box.
extern const char kMenuCredit[];

}  // namespace kx
