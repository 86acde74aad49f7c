#include "bimodem/notes.h"

#include <unistd.h>

#include <cstdio>
#include <string>

namespace kx::bimodem {

namespace {

bool progress_open = false;

void Write(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

void Note(std::string_view text) {
  const std::string line = std::string(progress_open ? "\n" : "") + "bimodem: " + std::string(text) + "\n";
  progress_open = false;
  Write(line);
}

void ShowProgress(std::string_view text) {
  // Redrawn lines are for a console; a log file gets only the notes.
  static const bool console = ::isatty(2) == 1;
  if (text.empty() || !console) return;
  progress_open = text.back() != '\n';
  Write(text);
}

std::string Shown(std::string_view name) {
  std::string out = "\"";
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F || c == '\\' || c == '"') {
      constexpr char kHex[] = "0123456789ABCDEF";
      out += c == '\\' || c == '"' ? std::string{'\\', static_cast<char>(c)}
                                   : std::string{'\\', 'x', kHex[c >> 4], kHex[c & 15]};
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace kx::bimodem
