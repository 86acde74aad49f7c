// The raw mode a terminal line is used in: bytes pass unchanged both ways.
#pragma once

#include <termios.h>

#include "platform/host/host_layer.h"

namespace kx {

// No echo, no line editing, no signals from keys, no processing of input
// or output; a read returns as soon as one byte is there. Speed, data
// format, flow control and the modem control settings stay as found.
termios RawMode(const termios& found);

// Raw mode for binary transfers: also eight data bits, no parity and the
// receiver on. Speed, flow control and the modem control settings still
// stay as found.
termios RawEightBitMode(const termios& found);

}  // namespace kx
