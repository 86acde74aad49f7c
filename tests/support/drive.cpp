/*
 * Forwards each drive operation to the in-memory file system after putting the drive's folder in
 * front of the name, so tests use names relative to drive C:.
 */
#include "tests/support/drive.h"

namespace kx::test {

MemoryDrive::MemoryDrive() : files_(std::make_unique<MemoryFileSystem>()) { files_->MakeDirs(Str()); }

// Takes over the tree as it stands and creates nothing, not even the drive's folder.
MemoryDrive::MemoryDrive(std::unique_ptr<MemoryFileSystem> files) : files_(std::move(files)) {}

void MemoryDrive::Write(std::string_view name, std::string_view bytes) const { files_->WriteFile(*this / name, bytes); }

std::string MemoryDrive::Read(std::string_view name) const { return files_->ReadFile(*this / name); }

bool MemoryDrive::Exists(std::string_view name) const { return files_->Exists(*this / name); }

void MemoryDrive::MakeDir(std::string_view name) const { files_->MakeDirs(*this / name); }

void MemoryDrive::Remove(std::string_view name) const { files_->Remove(*this / name); }

void MemoryDrive::Rename(std::string_view from, std::string_view to) const { files_->Move(*this / from, *this / to); }

void MemoryDrive::SetMode(std::string_view name, std::uint32_t mode) const { files_->ChangeMode(*this / name, mode); }

void MemoryDrive::MakeSymlink(std::string_view target, std::string_view name) const {
  // The target is stored as given, without the drive's folder in front; only the link's own name
  // is mapped.
  files_->MakeSymlink(std::string(target), *this / name);
}

std::map<std::string, std::string> MemoryDrive::FilesBelow(std::string_view folder) const {
  // Joining an empty name would give "/C/" with a trailing slash, so the whole drive is asked for
  // by Str().
  return files_->FilesBelow(folder.empty() ? Str() : *this / folder);
}

}  // namespace kx::test
