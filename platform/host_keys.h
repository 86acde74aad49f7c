// The host keyboard's pieces, apart so they can be tried on their own.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/keyboard.h"

namespace kx {

// The first key in bytes a terminal sent, as a PC keyboard gives it: one
// byte, or a byte 0 and the scan code for function, cursor and editing keys.
struct TerminalKey {
  std::size_t used = 0;  // 0: a sequence has begun and needs more bytes
  std::string key;       // may be empty for a sequence no PC key matches
};
// `final`: no more bytes are coming soon, so a sequence that has begun is
// taken as a lone Escape.
TerminalKey ParseTerminalKey(std::string_view bytes, bool final);

// The keyboard on descriptor fd: a terminal (raw while the keyboard lives),
// a pipe or a file (its bytes are the keys), or none when there is nothing
// to read there.
std::unique_ptr<Keyboard> MakeKeyboardOn(int fd);

}  // namespace kx
