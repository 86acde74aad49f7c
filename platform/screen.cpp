#include "platform/screen.h"

#include <string>

namespace kx {

void Screen::MoveTo(int row, int column) {
  Write("\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H");
}

void Screen::SetColour(int foreground, int background) {
  // PC colour order differs from ANSI's: swap the red and blue bits.
  auto ansi = [](int pc) { return ((pc & 1) << 2) | (pc & 2) | ((pc & 4) >> 2); };
  // With a background the attributes start afresh; without one only the
  // intensity changes, so the background set earlier stays.
  std::string seq = "\x1b[";
  if (background >= 0) seq += "0;";
  seq += (foreground & 8) ? "1;" : "22;";
  seq += "3" + std::to_string(ansi(foreground & 7));
  if (background >= 0) seq += ";4" + std::to_string(ansi(background & 7));
  seq += "m";
  Write(seq);
}

}  // namespace kx
