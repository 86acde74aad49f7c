/*
 * Implements a drive on a real host folder by joining each name onto path_ and calling
 * std::filesystem. TempDir supplies a freshly made folder as that root and deletes the tree when
 * destroyed. Names should be relative, because joining an absolute one discards path_.
 */
#include "tests/support/temp_dir.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace kx::test {

namespace fs = std::filesystem;

namespace {

fs::path MakeTemporaryFolder() {
  // mkdtemp overwrites the six X characters in place, so it needs this mutable string, which then
  // holds the real path.
  std::string tmpl = (fs::temp_directory_path() / "kestrix-test-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  return tmpl;
}

}  // namespace

TempDir::TempDir() : HostFolder(MakeTemporaryFolder()) {}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

void HostFolder::Write(std::string_view name, std::string_view bytes) const {
  const fs::path path = path_ / name;
  fs::create_directories(path.parent_path());
  WriteFile(path.string(), bytes);
}

std::string HostFolder::Read(std::string_view name) const { return ReadFile(*this / name); }

bool HostFolder::Exists(std::string_view name) const {
  std::error_code ec;
  // symlink_status does not follow links, so a dangling symlink still counts as existing.
  return fs::exists(fs::symlink_status(path_ / name, ec));
}

void HostFolder::MakeDir(std::string_view name) const { fs::create_directories(path_ / name); }

void HostFolder::Remove(std::string_view name) const {
  std::error_code ec;
  fs::remove_all(path_ / name, ec);
}

void HostFolder::Rename(std::string_view from, std::string_view to) const { fs::rename(path_ / from, path_ / to); }

void HostFolder::SetMode(std::string_view name, std::uint32_t mode) const {
  // fs::perms uses the POSIX bit values, so 0644 casts directly.
  fs::permissions(path_ / name, static_cast<fs::perms>(mode));
}

void HostFolder::MakeSymlink(std::string_view target, std::string_view name) const {
  fs::create_symlink(target, path_ / name);
}

std::map<std::string, std::string> HostFolder::FilesBelow(std::string_view folder) const {
  std::map<std::string, std::string> files;
  const fs::path base = path_ / folder;
  std::error_code ec;
  // A missing folder sets ec at once and yields an empty map; a later error ends the walk, keeping
  // the files gathered so far.
  for (auto it = fs::recursive_directory_iterator(base, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->is_regular_file() && !it->is_symlink()) files[fs::relative(it->path(), base).string()] = ReadFile(it->path());
  return files;
}

void WriteFile(const std::string& host_path, std::string_view bytes) {
  std::ofstream out(host_path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + host_path);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadFile(const std::string& host_path) {
  std::ifstream in(host_path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + host_path);
  std::ostringstream s;
  // An empty file sets failbit on s, yet str() still returns an empty string.
  s << in.rdbuf();
  return s.str();
}

}  // namespace kx::test
