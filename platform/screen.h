// The local screen: the sysop's console.
//
// Bytes go out unchanged, escape sequences included, by the next wait at the
// latest. The screen services are ANSI sequences on the same console; the
// beep is byte 7.
#pragma once

#include <string>
#include <string_view>

namespace kx {

class Screen {
 public:
  virtual ~Screen() = default;

  // Bytes as they are: code page 437 text and escape sequences.
  virtual void Write(std::string_view bytes) = 0;
  // Bytes shown as their code page 437 pictures even where they are control
  // bytes, so that text from a caller cannot drive the sysop's terminal.
  virtual void WriteGlyphs(std::string_view bytes) = 0;
  // Output may gather between waits; every wait, and the end, flushes it.
  virtual void Flush() {}

  void Beep() { Write("\a"); }
  void Clear() { Write("\x1b[2J\x1b[H"); }
  void MoveTo(int row, int column);
  void ShowCursor(bool visible) { Write(visible ? "\x1b[?25h" : "\x1b[?25l"); }
  // PC colours 0 to 15 for the foreground and 0 to 7 for the background.
  void SetColour(int foreground, int background = -1);
};

}  // namespace kx
