/*
 * Reads switches straight from the command tail, normalising it afresh on each call. Matching is
 * by substring, so switch texts must be given in upper case.
 */
#include "door/session/command_tail.h"

#include "platform/text.h"

namespace kx {

std::string CommandTail(const std::string& raw_tail) {
  std::size_t start = raw_tail.find_first_not_of(' ');
  if (start == std::string::npos) return {};
  std::string tail = raw_tail.substr(start);
  // The explicit length keeps the NUL in the search set.
  std::size_t cut = tail.find_first_of(std::string("\r\0", 2));
  if (cut != std::string::npos) tail.resize(cut);
  return UpperAscii(tail);
}

bool HasSwitch(const SessionContext& ctx, const std::string& switch_text) {
  return CommandTail(ctx.platform.command_tail).find(switch_text) != std::string::npos;
}

std::string GETPARM(const SessionContext& ctx, const std::string& switch_text) {
  const std::string tail = CommandTail(ctx.platform.command_tail);
  std::size_t at = tail.find(switch_text);
  if (at == std::string::npos) return switch_text;
  // Every switch is two characters long; the value follows directly.
  std::size_t start = at + 2;
  if (start >= tail.size()) return {};
  // For "/A C:\FILES /T" start is 2 and next_switch 12; the value keeps its trailing blank, which
  // AreaPrefix trims.
  std::size_t next_switch = tail.find('/', start);
  std::string value;
  if (next_switch != std::string::npos && next_switch > start)
    value = tail.substr(start, next_switch - start);
  else
    value = tail.substr(start);
  return TrimLeft(value);
}

bool TestMode(const SessionContext& ctx) { return HasSwitch(ctx, "/T"); }

}  // namespace kx
