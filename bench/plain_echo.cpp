// bench-echo LINE: the plain echo loop that key latency is measured
// against. LINE is fd:N or a terminal device path. Says "!" once ready,
// then sends back every byte until the line ends.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bench-echo fd:N|DEVICE\n");
    return 2;
  }
  const std::string line = argv[1];
  const int fd = line.rfind("fd:", 0) == 0 ? std::atoi(line.c_str() + 3) : open(line.c_str(), O_RDWR | O_NOCTTY);
  if (fd < 0) {
    std::perror(argv[1]);
    return 1;
  }
  termios t{};
  if (tcgetattr(fd, &t) == 0) {
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
  }
  char buf[4096] = {'!'};
  ssize_t n = 1;
  for (;;) {
    for (ssize_t done = 0; done < n;) {
      ssize_t w = write(fd, buf + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return 0;
      done += w;
    }
    do n = read(fd, buf, sizeof buf);
    while (n < 0 && errno == EINTR);
    if (n <= 0) return 0;
  }
}
