#include "bimodem/notes.h"

#include <cstdio>
#include <string>

namespace kx::bimodem {

void Note(std::string_view text) {
  const std::string line = "bimodem: " + std::string(text) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace kx::bimodem
