/*
 * Picks no keyboard when standard input carries the caller's line, otherwise descriptor 0.
 */
#include "platform/host.h"
#include "platform/host_keys.h"

namespace kx {

std::unique_ptr<Keyboard> MakeHostKeyboard(const Environment& env) {
  if (StdioIsLine(env)) return std::make_unique<NoKeyboard>();
  return MakeKeyboardOn(0);
}

}  // namespace kx
