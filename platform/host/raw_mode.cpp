/*
 * Derives raw settings in a copy and touches no terminal, so the caller applies them and can still
 * restore what it found.
 */
#include "platform/host/raw_mode.h"

namespace kx {

termios RawMode(const termios& found) {
  termios raw = found;
  raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL);
  raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  return raw;
}

termios RawEightBitMode(const termios& found) {
  termios raw = RawMode(found);
  // The size bits form one field, cleared whole before CS8 goes in.
  raw.c_cflag = (raw.c_cflag & ~static_cast<tcflag_t>(CSIZE | PARENB)) | CS8 | CREAD;
  return raw;
}

}  // namespace kx
