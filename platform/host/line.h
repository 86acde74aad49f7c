// One open line of the host FOSSIL driver.
//
// The line keeps its own receive buffer, filled by reads that never block,
// made only when a read could find something: a read that came back short
// or empty is not repeated until a wait's poll says the line has more (or
// a purge, which drops what waits on the line now). It keeps its own
// transmit buffer in front of the kernel's queue, so that many small block
// writes leave in a few large ones. A write takes what fits in
// the buffer and says how much; the buffer goes out, as far as the line
// takes it without blocking, once it passes a mark and whenever Flush, a
// request, a wait or a lend asks. A write as large as the mark waits in
// the buffer for the next when the two fit there; when they do not, the
// buffer and the write go out in one, and only what the line does not take
// is kept. Not thread-safe; while a line is lent to
// a child, only Return and Release may be called.
#pragma once

#include <poll.h>
#include <termios.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fossil.h"
#include "platform/host/host_layer.h"
#include "platform/line_setting.h"
#include "platform/screen.h"
#include "platform/telnet_filter.h"

namespace kx {

class TelnetRelay;

class Line {
 public:
  // Opens the line `setting` names (`text` is the setting as written, for
  // messages). listen: and telnet: wait here for their caller, telling the
  // sysop's console the address they wait on and then the caller's. A line
  // that cannot be opened is a RuntimeError.
  static std::unique_ptr<Line> Open(const LineSetting& setting, const std::string& text, Screen& console);
  ~Line();
  Line(const Line&) = delete;
  Line& operator=(const Line&) = delete;

  // The next received byte without taking it, or FFFFh. A byte that came
  // after the last read is seen once a wait has ended.
  std::uint16_t Peek();
  // The next received byte, taken, or FFFFh.
  std::uint16_t Take();
  // Drops every received byte, and what is waiting on the line now
  // (bounded: a sender may refill it as fast as it is read); it does not
  // wait for the line to go quiet.
  void DropWaiting();
  // Takes what fits in the transmit buffer; returns how many of `bytes`.
  std::size_t Transmit(std::string_view bytes);
  // Writes out what the line takes now of the transmit buffer.
  void Flush();
  bool Carrier();
  // Both the transmit buffer and the kernel's queue are empty.
  bool OutputEmpty();

  // Blocks until the line or `keyboard_fd` has something, output can move
  // again, or `timeout_ms` pass.
  void Wait(int keyboard_fd, int timeout_ms);

  ChildLine Lend();
  void Return();

 private:
  enum class FdKind { Socket, Terminal, Pipe, Other };
  struct Terminal {
    int fd;
    termios saved;
    termios raw;
  };

  Line() = default;
  void Setup(int in_fd, int out_fd, bool owned);
  // Offers the telnet options the door wants and filters from here on.
  void StartTelnet();
  void SetNonBlocking(bool on);
  // Reads what the line has, when a read could find anything or `always`.
  void Fill(bool always = false);
  // Writes what the line takes now of `bytes` and then `more`, in one write.
  std::size_t WriteSome(std::string_view bytes, std::string_view more = {});
  void DrainForChild();
  static FdKind KindOf(int fd);

  LineSetting setting_;
  std::string text_;
  int in_fd_ = -1;
  int out_fd_ = -1;
  bool owned_ = false;  // opened here: closed at release, close-on-exec
  FdKind in_kind_ = FdKind::Other;
  FdKind out_kind_ = FdKind::Other;
  bool modem_lines_ = false;
  std::vector<Terminal> terminals_;
  int saved_in_flags_ = -1;
  int saved_out_flags_ = -1;

  std::string received_;
  std::string outgoing_;  // the transmit buffer, as the bytes go on the wire
  bool hung_up_ = false;         // end of file, I/O error or hang-up seen
  bool broken_ = false;          // a write failed: nothing can leave any more
  bool output_blocked_ = false;  // the last write left bytes in the buffer
  bool refused_ = false;         // a write found the buffer full since the last wait
  bool news_ = false;            // bytes or a hang-up since the last wait
  bool may_read_ = true;         // no read came back short or empty since a poll found input
  bool queue_empty_ = false;     // the kernel's queue was empty and nothing was written since
  bool lent_ = false;

  bool telnet_ = false;
  TelnetFilter filter_;
  std::unique_ptr<TelnetRelay> relay_;
};

}  // namespace kx
