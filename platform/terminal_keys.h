// What a terminal sends for a key, as a PC keyboard would give it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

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

}  // namespace kx
