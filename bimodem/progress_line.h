// The console's view of one file in transfer: a single line redrawn in
// place (a carriage return, no line end) at most four times a second, with
// the name, the bytes so far of the total, the rate and the time left; its
// line end comes when the file ends.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace kx::bimodem {

class ProgressLine {
 public:
  using Time = std::chrono::steady_clock::time_point;

  // Each returns the text to write, "" when nothing is to be redrawn yet.
  // `total` below 0: not known.
  std::string Start(std::string_view what, long long total, Time now);
  std::string Update(long long bytes, long long total, Time now);
  // The last drawing, with the line end; "" when no file is open.
  std::string End(long long bytes, Time now);

 private:
  std::string Draw(Time now, bool last);
  bool open_ = false;
  std::string what_;
  long long bytes_ = 0;
  long long total_ = -1;
  Time started_{};
  Time drawn_{};
  std::size_t width_ = 0;  // of the last drawing, so a shorter one covers it
};

}  // namespace kx::bimodem
