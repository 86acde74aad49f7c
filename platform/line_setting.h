// The value of FOSSIL_PORT<n>: which line a port stands for.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kx {

// TelnetFd and TelnetStdio are sockets handed over already connected (by
// inetd, systemd or a BBS package), spoken to as telnet: lines are.
enum class LineKind { Local, Fd, Device, Listen, Telnet, Stdio, TelnetFd, TelnetStdio };

struct LineSetting {
  LineKind kind = LineKind::Local;
  int fd = -1;       // Fd, TelnetFd
  std::string path;  // Device
  std::string host;  // Listen, Telnet
  int port = 0;      // Listen, Telnet
};

// "local", "fd:N", "/dev/...", "listen:HOST:PORT", "telnet:HOST:PORT",
// "stdio", "telnet-fd:N", "telnet-stdio"; nothing for any other text.
std::optional<LineSetting> ParseLineSetting(std::string_view value);
// The forms a line setting takes, for a message to the sysop.
extern const char kLineSettingForms[];

}  // namespace kx
