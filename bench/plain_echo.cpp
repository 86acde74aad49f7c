// bench-echo LINE [FILE]: the plain echo loop that key latency and CPU per
// key are measured against. LINE is fd:N or a terminal device path. Says
// "!" once ready, then answers every byte until the line ends: with the
// byte itself, or with FILE, read anew each time as cat would.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

bool WriteAll(int fd, const char* data, ssize_t size) {
  for (ssize_t done = 0; done < size;) {
    ssize_t w = write(fd, data + done, static_cast<std::size_t>(size - done));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    done += w;
  }
  return true;
}

bool SendFile(int fd, const char* path) {
  const int in = open(path, O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  char buf[65536];
  bool ok = true;
  for (ssize_t n; ok && (n = read(in, buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0 && WriteAll(fd, buf, n);
  }
  close(in);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: bench-echo fd:N|DEVICE [FILE]\n");
    return 2;
  }
  const std::string line = argv[1];
  const char* file = argc == 3 ? argv[2] : nullptr;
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
  for (bool ready = true;; ready = false) {
    if (ready || !file) {
      if (!WriteAll(fd, buf, n)) return 0;
    } else {
      for (ssize_t i = 0; i < n; ++i)
        if (!SendFile(fd, file)) return 0;
    }
    do n = read(fd, buf, sizeof buf);
    while (n < 0 && errno == EINTR);
    if (n <= 0) return 0;
  }
}
