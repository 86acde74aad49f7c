// The caller's line as the stand-in holds it: the descriptors that sz and rz
// get as their standard output, and rz as its standard input. Between the
// transfers the stand-in drops what waits on it and sends one text line;
// while a child runs it writes nothing, and reads only what the caller
// sends to sz.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "platform/line_setting.h"

struct termios;

namespace kx::bimodem {

// How long a purge waits for silence. A socket, a pipe or a pseudo-terminal
// holds no byte in flight once its writer has stopped; a serial line, a few
// character times at the caller's speed (the door's /B), with a floor for
// the modem's own buffers. An unknown speed keeps a long, safe wait.
int QuietMs(bool serial, std::optional<long long> bits_per_second);

class Line {
 public:
  // fd:N, a terminal device path or stdio. Other kinds are a RuntimeError.
  // `speed` is the caller's connection speed in bits per second.
  Line(const LineSetting& setting, std::optional<long long> speed);
  ~Line();
  Line(const Line&) = delete;
  Line& operator=(const Line&) = delete;

  int In() const { return in_; }
  int Out() const { return out_; }

  // Reads and drops what waits and what arrives until the line has been
  // quiet for its quiet time; bounded in time, since a sender can keep it
  // full.
  void DropUntilQuiet();
  // Reads and drops only what is already waiting.
  void DropWaiting();
  // Sends text, giving up after `timeout_ms` when the caller takes nothing.
  void SendText(std::string_view text, int timeout_ms);
  // The far end hung up or the line failed, as a purge or a send found.
  bool Lost() const { return lost_; }
  // Blocking mode, as sz and rz expect it, and on a terminal the mode of a
  // binary transfer.
  void PrepareForChild();

 private:
  void Drop(int quiet_ms);
  int in_ = -1;
  int out_ = -1;
  bool owned_ = false;
  bool lost_ = false;
  int quiet_ms_ = 0;
  int in_flags_ = -1;
  int out_flags_ = -1;
  std::unique_ptr<::termios> tty_;  // the terminal's mode as found
};

}  // namespace kx::bimodem
