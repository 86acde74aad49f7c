// The caller's line as the stand-in holds it: the descriptors that sz and rz
// get as their standard input and output. Between the transfers the
// stand-in purges what waits on it and sends one text line; while a child
// runs it neither reads nor writes.
#pragma once

#include <memory>
#include <string_view>

#include "platform/line_setting.h"

struct termios;

namespace kx::bimodem {

class Line {
 public:
  // fd:N, a terminal device path or stdio. Other kinds are a RuntimeError.
  explicit Line(const LineSetting& setting);
  ~Line();
  Line(const Line&) = delete;
  Line& operator=(const Line&) = delete;

  int In() const { return in_; }
  int Out() const { return out_; }

  // Reads and drops what waits and what arrives until the line has been
  // quiet a moment; bounded in time, since a sender can keep it full.
  void Purge();
  // Sends text, giving up after `timeout_ms` when the caller takes nothing.
  void SendText(std::string_view text, int timeout_ms);
  bool IsTerminal() const { return tty_ != nullptr; }
  // The far end hung up or the line failed, as a purge or a send found.
  bool Lost() const { return lost_; }
  // Blocking mode, as sz and rz expect it.
  void PrepareForChild();

 private:
  int in_ = -1;
  int out_ = -1;
  bool owned_ = false;
  bool lost_ = false;
  int in_flags_ = -1;
  int out_flags_ = -1;
  std::unique_ptr<::termios> tty_;  // the terminal's mode as found
};

}  // namespace kx::bimodem
