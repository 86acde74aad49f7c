#include "platform/line_setting.h"

#include <charconv>

namespace kx {

namespace {

// Decimal digits only, no sign, within [low, high].
std::optional<int> WholeNumber(std::string_view text, int low, int high) {
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  int value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < low || value > high) return std::nullopt;
  return value;
}

// "HOST:PORT", split at the last colon; an IPv6 host may stand in brackets.
std::optional<LineSetting> HostAndPort(LineKind kind, std::string_view rest) {
  auto colon = rest.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = rest.substr(0, colon);
  auto port = WholeNumber(rest.substr(colon + 1), 1, 65535);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host.empty() || !port) return std::nullopt;
  LineSetting s;
  s.kind = kind;
  s.host = std::string(host);
  s.port = *port;
  return s;
}

}  // namespace

const char kLineSettingForms[] =
    "local, fd:N, a device path, listen:HOST:PORT, telnet:HOST:PORT, stdio, telnet-fd:N or telnet-stdio";

std::optional<LineSetting> ParseLineSetting(std::string_view value) {
  LineSetting s;
  if (value == "local") {
    s.kind = LineKind::Local;
    return s;
  }
  if (value == "stdio" || value == "telnet-stdio") {
    s.kind = value == "stdio" ? LineKind::Stdio : LineKind::TelnetStdio;
    return s;
  }
  if (value.starts_with("fd:") || value.starts_with("telnet-fd:")) {
    const bool telnet = value.starts_with("telnet-");
    auto fd = WholeNumber(value.substr(telnet ? 10 : 3), 0, 1 << 20);
    if (!fd) return std::nullopt;
    s.kind = telnet ? LineKind::TelnetFd : LineKind::Fd;
    s.fd = *fd;
    return s;
  }
  if (value.starts_with("listen:")) return HostAndPort(LineKind::Listen, value.substr(7));
  if (value.starts_with("telnet:")) return HostAndPort(LineKind::Telnet, value.substr(7));
  // Any absolute path: a device is often reached through a link (a serial
  // port by its id, a pseudo-terminal pair's link); opening checks it is one.
  if (value.size() > 1 && value.front() == '/') {
    s.kind = LineKind::Device;
    s.path = std::string(value);
    return s;
  }
  return std::nullopt;
}

}  // namespace kx
