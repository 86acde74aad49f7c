#include "tests/support/temp_dir.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/bytes.h"

namespace kx::test {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "kestrix-test-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void TempDir::Write(std::string_view name, std::string_view bytes) const { WriteFile(*this / name, bytes); }
std::string TempDir::Read(std::string_view name) const { return ReadFile(*this / name); }
bool TempDir::Exists(std::string_view name) const { return std::filesystem::exists(path_ / name); }
void TempDir::MakeDir(std::string_view name) const { std::filesystem::create_directories(path_ / name); }

void WriteFile(const std::string& host_path, std::string_view bytes) {
  std::ofstream out(host_path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + host_path);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadFile(const std::string& host_path) {
  std::ifstream in(host_path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + host_path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string AreaFileBytes(const std::vector<FileAreaRecord>& areas) {
  std::string out;
  for (const auto& a : areas) out += a.raw;
  return out;
}

std::string ConfigBytes(std::int16_t port, std::string_view text_dir) {
  std::string raw(423 + text_dir.size() + 16, '\0');
  PutS16(raw, 0, port);
  PutU8(raw, 422, static_cast<std::uint8_t>(text_dir.size()));
  raw.replace(423, text_dir.size(), text_dir);
  return raw;
}

std::string DropFileBytes(std::string_view minutes_left) {
  std::string out;
  const char* lines[] = {"SAMPLE BBS", "SYSOP", "NAME", "COM1", "2400 BAUD,N,8,1", "0", "JOHN",
                         "DOE",        "HOME",  "1",    "100"};
  for (const char* l : lines) out += std::string(l) + "\r\n";
  out += std::string(minutes_left) + "\r\n";
  return out;
}

}  // namespace kx::test
