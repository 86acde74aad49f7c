// A fresh folder per test, removed afterwards, and builders for the files
// of a small BBS tree.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "hostdata/records.h"

namespace kx::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  std::string Str() const { return path_.string(); }
  // Host path of a name below the folder.
  std::string operator/(std::string_view name) const { return (path_ / name).string(); }

  void Write(std::string_view name, std::string_view bytes) const;
  std::string Read(std::string_view name) const;
  bool Exists(std::string_view name) const;
  void MakeDir(std::string_view name) const;

 private:
  std::filesystem::path path_;
};

// Whole-file helpers on host paths.
void WriteFile(const std::string& host_path, std::string_view bytes);
std::string ReadFile(const std::string& host_path);

// FLSEARCH.BBS bytes from areas.
std::string AreaFileBytes(const std::vector<FileAreaRecord>& areas);
// CONFIG.BBS bytes: the port word at offset 0 and the text folder at 422.
std::string ConfigBytes(std::int16_t port, std::string_view text_dir);
// DORINFO1.DEF with the given 12th line.
std::string DropFileBytes(std::string_view minutes_left);

}  // namespace kx::test
