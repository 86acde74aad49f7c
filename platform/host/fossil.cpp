#include "platform/host/fossil.h"

#include <poll.h>

#include <map>

#include "platform/cp437.h"
#include "platform/host/hangup.h"
#include "platform/host/line.h"
#include "platform/line_setting.h"
#include "platform/runtime_error.h"

namespace kx {

namespace {

// A block write's count is one 16-bit word.
constexpr std::size_t kMostInOneBlock = 0xFFFF;

// A caller's control byte must not drive the sysop's terminal.
bool ShownAsPicture(unsigned char byte) { return !ActsInCallerText(byte) && TerminalControl(byte); }

class HostFossil final : public FossilDriver {
 public:
  HostFossil(const Environment& env, Screen& screen) : env_(env), screen_(screen) { InstallHangUpHandlers(); }

  FossilAnswer Call(const FossilRequest& request) override {
    // Block writes and single bytes gather in the lines' transmit buffers;
    // anything else the door asks comes after what it sent, which goes out
    // first, as a key's echo must.
    if (request.function != fossil::kWriteBlock && request.function != fossil::kTransmitNoWait) FlushAll();
    FossilAnswer answer;
    switch (request.function) {
      case fossil::kInit:
        if (Open(request.port)) {
          answer.ax = fossil::kSignature;
          answer.bx = 0x0500;  // revision 5
        }
        return answer;
      case fossil::kInitPort:
        if (Open(request.port)) answer.ax = fossil::kSignature;
        return answer;
      case fossil::kLocalAnsiWrite: {
        char c = static_cast<char>(request.byte);
        if (ShownAsPicture(request.byte))
          screen_.WriteGlyphs(std::string_view(&c, 1));
        else
          screen_.Write(std::string_view(&c, 1));
        return answer;
      }
      default:
        break;
    }
    auto it = lines_.find(request.port);
    if (it == lines_.end()) {
      if (request.function == fossil::kPeek || request.function == fossil::kReceive) answer.ax = fossil::kNothingWaiting;
      return answer;
    }
    Line& line = *it->second;
    switch (request.function) {
      case fossil::kStatus:
        if (line.Carrier()) answer.ax |= fossil::kCarrierDetect;
        if (line.OutputEmpty()) answer.ax |= fossil::kOutputEmpty;
        break;
      case fossil::kDeinit:
        lines_.erase(it);
        break;
      case fossil::kPurgeInput:
        line.DropWaiting();
        break;
      case fossil::kTransmitNoWait: {
        char c = static_cast<char>(request.byte);
        line.Transmit(std::string_view(&c, 1));
        break;
      }
      case fossil::kPeek:
        answer.ax = line.Peek();
        break;
      case fossil::kReceive:
        answer.ax = line.Take();
        break;
      case fossil::kWriteBlock:
        answer.ax = static_cast<std::uint16_t>(line.Transmit(request.block.substr(0, kMostInOneBlock)));
        break;
      default:
        break;
    }
    return answer;
  }

  void Wait(std::int16_t port, int keyboard_fd, int timeout_ms) override {
    FlushAll();
    screen_.Flush();
    auto it = lines_.find(port);
    if (it != lines_.end()) {
      it->second->Wait(keyboard_fd, timeout_ms);
      return;
    }
    pollfd fds[2] = {{HangUpWakeFd(), POLLIN, 0}, {keyboard_fd, POLLIN, 0}};
    if (poll(fds, keyboard_fd >= 0 ? 2 : 1, timeout_ms) > 0 && (fds[0].revents & POLLIN)) DrainHangUpWake();
  }

  ChildLine LendLine(std::int16_t port) override {
    FlushAll();
    screen_.Flush();
    auto it = lines_.find(port);
    return it == lines_.end() ? ChildLine{} : it->second->Lend();
  }

  bool StopRequested() override { return kx::StopRequested(); }

  void ReturnLine(std::int16_t port) override {
    auto it = lines_.find(port);
    if (it != lines_.end()) it->second->Return();
  }

 private:
  void FlushAll() {
    for (auto& [port, line] : lines_) line->Flush();
  }

  // A port answers when FOSSIL_PORT<n> is set; opening it may wait for a
  // caller. A setting that names no line, or a line that cannot be opened,
  // is the sysop's mistake, told with the setting and the forms it takes.
  bool Open(std::int16_t port) {
    if (port < 0) return false;
    if (lines_.count(port)) return true;
    const std::string name = "FOSSIL_PORT" + std::to_string(port);
    auto text = env_.Get(name);
    if (!text || text->empty()) return false;
    auto setting = ParseLineSetting(*text);
    if (!setting)
      throw RuntimeError("setting " + name + "=" + *text + " names no line; it takes " + kLineSettingForms);
    try {
      lines_[port] = Line::Open(*setting, *text, screen_);
    } catch (const RuntimeError& e) {
      throw RuntimeError("setting " + name + ": " + e.what() + "; it takes " + kLineSettingForms);
    }
    return true;
  }

  Environment env_;
  Screen& screen_;
  std::map<std::int16_t, std::unique_ptr<Line>> lines_;
};

}  // namespace

std::unique_ptr<FossilDriver> MakeHostFossil(const Environment& env, Screen& screen) {
  return std::make_unique<HostFossil>(env, screen);
}

}  // namespace kx
