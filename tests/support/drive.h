// A test's drive: the folder that DOS drive C: stands for, where a test
// writes its BBS tree and reads back what the programs made of it. In
// memory for the tests of the door's own code (MemoryDrive), a temporary
// folder of the host for tests that run real programs (TempDir).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "platform/fakes/memory_file_system.h"

namespace kx::test {

class Drive {
 public:
  virtual ~Drive() = default;

  // The host path of the drive's folder, for DOS_DRIVE_C.
  virtual std::string Str() const = 0;
  // The host path of a name below it ("SBBS/EXITINFO.BBS").
  std::string operator/(std::string_view name) const { return Str() + "/" + std::string(name); }

  // Folders on the way are made.
  virtual void Write(std::string_view name, std::string_view bytes) const = 0;
  virtual std::string Read(std::string_view name) const = 0;
  virtual bool Exists(std::string_view name) const = 0;
  virtual void MakeDir(std::string_view name) const = 0;
  // A file or a folder with all it holds; nothing when missing.
  virtual void Remove(std::string_view name) const = 0;
  virtual void Rename(std::string_view from, std::string_view to) const = 0;
  virtual void SetMode(std::string_view name, std::uint32_t mode) const = 0;
  virtual void MakeSymlink(std::string_view target, std::string_view name) const = 0;
  // Every regular file below a folder of the drive, by its path below that
  // folder ("" for the whole drive).
  virtual std::map<std::string, std::string> FilesBelow(std::string_view folder = "") const = 0;
};

class MemoryDrive : public Drive {
 public:
  // The drive's folder is "/C" of a new tree.
  MemoryDrive();
  // The drive on a tree a test has already (a copy, or what a kill left).
  explicit MemoryDrive(std::unique_ptr<MemoryFileSystem> files);
  MemoryDrive(MemoryDrive&&) = default;

  MemoryFileSystem& Files() const { return *files_; }

  std::string Str() const override { return "/C"; }
  void Write(std::string_view name, std::string_view bytes) const override;
  std::string Read(std::string_view name) const override;
  bool Exists(std::string_view name) const override;
  void MakeDir(std::string_view name) const override;
  void Remove(std::string_view name) const override;
  void Rename(std::string_view from, std::string_view to) const override;
  void SetMode(std::string_view name, std::uint32_t mode) const override;
  void MakeSymlink(std::string_view target, std::string_view name) const override;
  std::map<std::string, std::string> FilesBelow(std::string_view folder = "") const override;

 private:
  std::unique_ptr<MemoryFileSystem> files_;
};

}  // namespace kx::test
