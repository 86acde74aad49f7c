// The one run-time error of the programs: what failed and, when a file was
// involved, its DOS path. RunProgram, around a program's body, turns it into
// the message and exit status; code below catches it only where the failure
// of one piece is an answer it can go on with (a folder the transfer program
// skips), and otherwise lets it pass, putting back what it changed.
#pragma once

#include <stdexcept>
#include <string>

namespace kx {

class RuntimeError : public std::runtime_error {
 public:
  RuntimeError(const std::string& what, const std::string& dos_path = {})
      : std::runtime_error(dos_path.empty() ? what : what + ": " + dos_path), dos_path_(dos_path) {}
  const std::string& DosPath() const { return dos_path_; }

 private:
  std::string dos_path_;
};

}  // namespace kx
