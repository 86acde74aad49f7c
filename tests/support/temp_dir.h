// Folders of the host as drives: a fresh one per test, removed afterwards
// (TempDir), for the tests that run real programs.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "tests/support/drive.h"

namespace kx::test {

// A folder of the host that stands already, seen as a drive.
class HostFolder : public Drive {
 public:
  explicit HostFolder(std::filesystem::path path) : path_(std::move(path)) {}
  HostFolder(const HostFolder&) = delete;
  HostFolder& operator=(const HostFolder&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  std::string Str() const override { return path_.string(); }

  void Write(std::string_view name, std::string_view bytes) const override;
  std::string Read(std::string_view name) const override;
  bool Exists(std::string_view name) const override;
  void MakeDir(std::string_view name) const override;
  void Remove(std::string_view name) const override;
  void Rename(std::string_view from, std::string_view to) const override;
  void SetMode(std::string_view name, std::uint32_t mode) const override;
  void MakeSymlink(std::string_view target, std::string_view name) const override;
  std::map<std::string, std::string> FilesBelow(std::string_view folder = "") const override;

 protected:
  std::filesystem::path path_;
};

class TempDir : public HostFolder {
 public:
  TempDir();
  ~TempDir() override;
};

// Whole-file helpers on host paths.
void WriteFile(const std::string& host_path, std::string_view bytes);
std::string ReadFile(const std::string& host_path);

}  // namespace kx::test
