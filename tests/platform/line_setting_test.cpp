/*
 * Checks the parser that turns the text of a line setting into a kind and its details. One table
 * pairs accepted texts with the full expected result, the other lists texts that must give an
 * empty optional. Fields a kind does not use are compared too, so they are pinned at -1 for fd, 0
 * for port and empty for path and host.
 */
#include "platform/line_setting.h"

#include <gtest/gtest.h>

namespace kx {
namespace {

TEST(ParseLineSetting, ReadsEveryLineKind) {
  struct Row {
    const char* text;
    LineKind kind;
    int fd;
    const char* path;
    const char* host;
    int port;
  };
  // The brackets in "telnet:[::1]:23" keep the colons of the address apart from the one before the
  // port; the host comes back as "::1".
  const Row rows[] = {
      {"local", LineKind::Local, -1, "", "", 0},
      {"stdio", LineKind::Stdio, -1, "", "", 0},
      {"fd:0", LineKind::Fd, 0, "", "", 0},
      {"fd:17", LineKind::Fd, 17, "", "", 0},
      {"/dev/ttyS0", LineKind::Device, -1, "/dev/ttyS0", "", 0},
      {"/dev/serial/by-id/usb-modem", LineKind::Device, -1, "/dev/serial/by-id/usb-modem", "", 0},
      {"/tmp/ttyV0", LineKind::Device, -1, "/tmp/ttyV0", "", 0},
      {"listen:127.0.0.1:2323", LineKind::Listen, -1, "", "127.0.0.1", 2323},
      {"listen:0.0.0.0:1", LineKind::Listen, -1, "", "0.0.0.0", 1},
      {"telnet:localhost:65535", LineKind::Telnet, -1, "", "localhost", 65535},
      {"telnet:[::1]:23", LineKind::Telnet, -1, "", "::1", 23},
      {"telnet-fd:3", LineKind::TelnetFd, 3, "", "", 0},
      {"telnet-stdio", LineKind::TelnetStdio, -1, "", "", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    auto s = ParseLineSetting(row.text);
    // Has to stop the test on failure, since the lines below dereference the optional.
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->kind, row.kind);
    EXPECT_EQ(s->fd, row.fd);
    EXPECT_EQ(s->path, row.path);
    EXPECT_EQ(s->host, row.host);
    EXPECT_EQ(s->port, row.port);
  }
}

TEST(ParseLineSetting, RefusesWhatNamesNoLine) {
  // Ports 0 and 65536 lie one step outside the accepted range of 1 to 65535, and 99999999999 does
  // not fit a 32-bit int.
  for (const char* text : {"", "LOCAL", "Local ", "serial", "fd:", "fd:-1", "fd:+3", "fd:3x", "fd: 3",
                           "fd:99999999999", "dev/ttyS0", "/", "listen:", "listen:host", "listen::23",
                           "listen:host:0", "listen:host:65536", "listen:host:-5", "telnet:host:x",
                           "telnet:[]:23", "tcp:host:23", "telnet-fd:", "telnet-fd:x", "telnet-fd:-1",
                           "telnet-stdio:", "telnet-fd3"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(ParseLineSetting(text).has_value());
  }
}

}  // namespace
}  // namespace kx
