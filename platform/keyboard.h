// The local keyboard: one key without waiting.
#pragma once

#include <string>

namespace kx {

class Keyboard {
 public:
  virtual ~Keyboard() = default;
  // "" when no key is waiting, one byte for an ordinary key, or a byte 0
  // followed by the PC scan code for a function, cursor or editing key.
  virtual std::string ReadKey() = 0;
  // A descriptor that becomes readable when a key may be waiting, for the
  // line's wait; -1 when there is none.
  virtual int WaitFd() const { return -1; }
  // How long a wait may sleep before the keyboard must be read again, even
  // with nothing new on WaitFd (a key still arriving); -1 when only WaitFd
  // matters.
  virtual int WakeWithinMs() const { return -1; }
  // Hands the terminal back while a child program runs, and takes it again.
  virtual void Suspend() {}
  virtual void Resume() {}
};

// No local keyboard at all.
class NoKeyboard : public Keyboard {
 public:
  std::string ReadKey() override { return {}; }
};

}  // namespace kx
