#include "bimodem/progress.h"

#include <cctype>

namespace kx::bimodem {

namespace {

// The number after `at` in `line`, blanks skipped; -1 when there is none.
long long NumberAt(std::string_view line, std::size_t& at) {
  while (at < line.size() && line[at] == ' ') ++at;
  if (at >= line.size() || !std::isdigit(static_cast<unsigned char>(line[at]))) return -1;
  long long v = 0;
  while (at < line.size() && std::isdigit(static_cast<unsigned char>(line[at]))) v = v * 10 + (line[at++] - '0');
  return v;
}

bool ByteCount(std::string_view line, std::string_view marker, ProgressEvent& ev, bool sender) {
  const auto pos = line.find(marker);
  if (pos == std::string_view::npos) return false;
  std::size_t at = pos + marker.size();
  const long long bytes = NumberAt(line, at);
  if (bytes < 0) return false;
  ev.bytes = bytes;
  if (at < line.size() && line[at] == '/') {
    ++at;
    ev.kind = ProgressKind::Bytes;
    ev.total = NumberAt(line, at);
  } else {
    // rz's lines always carry the total; only sz ends a file without it.
    ev.kind = sender ? ProgressKind::FileEnd : ProgressKind::Bytes;
  }
  return true;
}

}  // namespace

void ProgressParser::Line(std::string_view line, std::vector<ProgressEvent>& out) const {
  // The first marker on the line wins: a file name may hold any text.
  std::size_t first = std::string_view::npos, start = 0;
  for (std::string_view marker : {std::string_view("Sending: "), std::string_view("Receiving: ")}) {
    const auto pos = line.find(marker);
    if (pos < first) {
      first = pos;
      start = pos + marker.size();
    }
  }
  if (first != std::string_view::npos) {
    ProgressEvent ev;
    ev.kind = ProgressKind::FileStart;
    ev.name = std::string(line.substr(start));
    out.push_back(ev);
    return;
  }
  ProgressEvent ev;
  constexpr std::string_view kExists = "file exists, skipped: ";
  if (const auto at = line.find(kExists); at != std::string_view::npos) {
    ev.kind = ProgressKind::Skipped;
    ev.name = std::string(line.substr(at + kExists.size()));
    out.push_back(ev);
    return;
  }
  // rz says so after the file's last byte count, on its line.
  constexpr std::string_view kCloseError = "file close error: ";
  if (const auto at = line.find(kCloseError); at != std::string_view::npos) {
    ev.kind = ProgressKind::WriteFailed;
    ev.name = std::string(line.substr(at + kCloseError.size()));
    out.push_back(ev);
    return;
  }
  // rz's words on the headers, glued to whatever it wrote before them.
  if (line.find("zgethdr: ZFIN") != std::string_view::npos && line.ends_with("ackbibi:")) {
    ev.kind = ProgressKind::Closing;
    out.push_back(ev);
    return;
  }
  if (ByteCount(line, "Bytes Sent:", ev, true) || ByteCount(line, "Bytes received:", ev, false)) {
    out.push_back(ev);
    return;
  }
  if (line.find("skipped") != std::string_view::npos || line.find("Skipped") != std::string_view::npos) {
    ev.kind = ProgressKind::Skipped;
    out.push_back(ev);
    return;
  }
  if (line.find("Security Violation") != std::string_view::npos) {
    ev.kind = ProgressKind::Refused;
    out.push_back(ev);
    return;
  }
  if (line == "Transfer complete") {
    ev.kind = ProgressKind::SessionEnd;
    out.push_back(ev);
  }
}

std::vector<ProgressEvent> ProgressParser::Feed(std::string_view chunk) {
  std::vector<ProgressEvent> out;
  for (char c : chunk) {
    if (c == '\r' || c == '\n') {
      if (!pending_.empty()) Line(pending_, out);
      pending_.clear();
    } else {
      pending_.push_back(c);
    }
  }
  return out;
}

std::vector<ProgressEvent> ProgressParser::Finish() {
  std::vector<ProgressEvent> out;
  if (!pending_.empty()) Line(pending_, out);
  pending_.clear();
  return out;
}

}  // namespace kx::bimodem
