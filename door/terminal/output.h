// Lines to the caller and the local console, colours and centring.
#pragma once

#include <cstdint>
#include <string>

#include "door/session_context.h"

namespace kx {

void SendLine(SessionContext& ctx, const std::string& text);
void BlankLine(SessionContext& ctx);
void DropLastChar(std::string& text);
void TXTZENTR(std::string& text, std::int16_t width);
std::string ACOLOR(std::int16_t foreground, std::int16_t background);
// Fills ColourTable from ACOLOR when the caller uses ANSI, empty otherwise.
void FillColourTable(SessionContext& ctx);

}  // namespace kx
