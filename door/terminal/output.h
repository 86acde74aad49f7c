// Lines to the caller and the local console, colours and centring.
#pragma once

#include <cstdint>
#include <string>

#include "door/session_context.h"

namespace kx {

void SendLine(SessionContext& ctx, const std::string& text);
// SendLine of a text in which the `size` bytes at `from` came from the
// caller or a host file: the sysop's console shows their control bytes as
// pictures, so they can never drive its terminal. The line gets them as
// they are.
void SendLineShowing(SessionContext& ctx, const std::string& text, std::size_t from, std::size_t size);
void BlankLine(SessionContext& ctx);
void DropLastChar(std::string& text);
void TXTZENTR(std::string& text, std::int16_t width);
std::string ACOLOR(std::int16_t foreground, std::int16_t background);
// Fills ColourTable from ACOLOR when the caller uses ANSI, empty otherwise.
void FillColourTable(SessionContext& ctx);

}  // namespace kx
