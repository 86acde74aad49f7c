/*
 * Composes the console line for one file and leaves the writing to the caller. Start, Update and
 * End all draw through Draw, which keeps the time and width that the next drawing needs; a Start
 * with a file still open ends that one first.
 */
#include "bimodem/progress_line.h"

#include <algorithm>

#include "platform/numtext.h"

namespace kx::bimodem {

namespace {

constexpr auto kRedrawEvery = std::chrono::milliseconds(250);

// "1:05", "12:00:09".
std::string Duration(long long seconds) {
  const long long hours = seconds / 3600, minutes = seconds / 60 % 60;
  return (hours ? Digits(hours) + ":" + TwoDigits(minutes) : Digits(minutes)) + ":" + TwoDigits(seconds % 60);
}

}  // namespace

std::string ProgressLine::Start(std::string_view what, long long total, Time now) {
  std::string out = open_ ? End(bytes_, now) : "";
  open_ = true;
  what_ = std::string(what);
  bytes_ = 0;
  total_ = total;
  started_ = now;
  width_ = 0;
  return out + Draw(now, false);
}

std::string ProgressLine::Update(long long bytes, long long total, Time now) {
  if (!open_) return "";
  // The count never goes back, so an End given 0 still shows the bytes reached. A count that comes
  // too soon to be drawn is kept for the next drawing.
  bytes_ = std::max(bytes_, bytes);
  if (total >= 0) total_ = total;
  if (now - drawn_ < kRedrawEvery) return "";
  return Draw(now, false);
}

std::string ProgressLine::End(long long bytes, Time now) {
  if (!open_) return "";
  bytes_ = std::max(bytes_, bytes);
  std::string out = Draw(now, true);
  open_ = false;
  return out;
}

std::string ProgressLine::Draw(Time now, bool last) {
  drawn_ = now;
  std::string text = "bimodem: " + what_ + "  " + Digits(bytes_);
  if (total_ >= 0) text += " of " + Digits(total_);
  text += " bytes";
  const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - started_).count();
  if (ms > 0 && bytes_ > 0) {
    const double per_second = static_cast<double>(bytes_) * 1000.0 / static_cast<double>(ms);
    text += "  " + Digits(RoundHalfEven(per_second / 1024.0)) + " KB/s";
    // This also leaves out an unknown total, which is -1.
    if (!last && total_ > bytes_)
      text += "  " + Duration(RoundHalfEven(static_cast<double>(total_ - bytes_) / per_second)) + " left";
  }
  const std::size_t width = text.size();
  if (width < width_) text.append(width_ - width, ' ');
  // The width is the one before padding, so blanks are not carried into later drawings.
  width_ = width;
  return "\r" + text + (last ? "\n" : "");
}

}  // namespace kx::bimodem
