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


}  // namespace kx::bimodem
