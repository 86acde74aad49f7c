/*
 * Builds benchmark input as in-memory byte strings and touches no disk. Records, lists and help
 * texts are formatted from fixed words, indexes and arguments; the counts in file lists and the
 * noise come from an Rng started with the caller's seed. Equal arguments therefore give equal
 * bytes on every run.
 */
#include "bench/bbs_files.h"

#include <cstdio>

#include "bench/harness.h"
#include "hostdata/records.h"
#include "hostdata/transfer_records.h"
#include "platform/version.h"

namespace kxb {

std::string RequestRecord(const std::string& name) {
  std::string version = "v";
  version += kx::kVersion;
  version += '\xE1';
  return kx::PathFileRecord::Encode(name, version);
}

std::string ListFileName(int list, int index) {
  char name[32];  // room for any two ints
  std::snprintf(name, sizeof name, "L%dF%05d.ZIP", list, index);
  return name;
}

std::string FilesList(int list, int lines, unsigned long long seed) {
  Rng rng(seed);
  std::string out;
  out.reserve(static_cast<std::size_t>(lines) * 64);
  for (int i = 0; i < lines; ++i) {
    char line[128];
    // Counts of one to three digits, so some patches gain a digit.
    std::snprintf(line, sizeof line, "%-13s[%u]Benchmark file %05d of list %d, about nothing\r\n",
                  ListFileName(list, i).c_str(), rng.Below(120), i, list);
    out += line;
  }
  return out;
}

std::string AreaList(int areas) {
  std::string out;
  for (int i = 0; i < areas; ++i) {
    char name[32], path[48];
    std::snprintf(name, sizeof name, "Area number %d", i);
    std::snprintf(path, sizeof path, "C:\\FILES\\A%05d\\", i);
    out += kx::MakeFileArea(name, path, i % 2 == 0 ? 10 : 65535).raw;
  }
  return out;
}

// The size has to be at least 2, which leaves room for the closing CR LF.
std::string HelpText(std::size_t bytes) {
  static const char kWords[] = "Upload and download in one batch while the caller keeps talking ";
  std::string out;
  out.reserve(bytes);
  std::size_t shift = 0;
  while (out.size() < bytes) {
    std::string line;
    // The modulus leaves out the closing NUL that sizeof counts; shift makes each line start one
    // letter later than the one before.
    for (std::size_t i = 0; i < 70; ++i) line += kWords[(i + shift) % (sizeof kWords - 1)];
    ++shift;
    out += line + "\r\n";
  }
  // The last line is cut short but keeps its line end.
  out.resize(bytes - 2);
  // For 100 bytes, two lines of 72 give 144, cut to 98 and closed to 100.
  out += "\r\n";
  return out;
}

std::string NoiseBytes(std::size_t bytes, unsigned long long seed) {
  Rng rng(seed);
  std::string out(bytes, '\0');
  for (std::size_t i = 0; i < bytes; i += 8) {
    unsigned long long v = rng.Next();
    // Low byte first; 10 bytes use the whole first draw and two bytes of the second.
    for (std::size_t k = 0; k < 8 && i + k < bytes; ++k) out[i + k] = static_cast<char>(v >> (8 * k));
  }
  return out;
}

}  // namespace kxb
