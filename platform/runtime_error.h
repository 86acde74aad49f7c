// The one run-time error of the programs: what failed and, when a file was
// involved, its DOS path. Nothing below a program's main catches it.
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
