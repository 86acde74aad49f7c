#include "bimodem/dos_name.h"

#include <array>

#include "platform/text.h"

namespace kx::bimodem {

namespace {

bool IsNameByte(char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  constexpr std::string_view kMarks = "!#$%&'()-@^_`{}~";
  return kMarks.find(c) != std::string_view::npos;
}

bool IsDeviceName(std::string_view base) {
  static constexpr std::array<std::string_view, 6> kPlain = {"CON", "PRN", "AUX", "NUL", "CLOCK$", "CONFIG$"};
  for (auto d : kPlain)
    if (base == d) return true;
  if (base.size() == 4 && (base.substr(0, 3) == "COM" || base.substr(0, 3) == "LPT") && base[3] >= '1' &&
      base[3] <= '9')
    return true;
  return false;
}

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

std::optional<std::string> DosNameOf(std::string_view name) {
  const auto dot = name.find('.');
  std::string_view base = name.substr(0, dot);
  std::string_view ext = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  if (base.empty() || ext.find('.') != std::string_view::npos) return std::nullopt;
  for (char c : base)
    if (!IsNameByte(c)) return std::nullopt;
  for (char c : ext)
    if (!IsNameByte(c)) return std::nullopt;
  std::string out = UpperAscii(base.substr(0, 8));
  if (IsDeviceName(out)) return std::nullopt;
  if (!ext.empty()) out += "." + UpperAscii(ext.substr(0, 3));
  return out;
}

bool IsDosName(std::string_view name) {
  const auto dos = DosNameOf(name);
  return dos && EqualsNoCase(*dos, name);
}

bool HasWildcard(std::string_view pattern) { return pattern.find_first_of("*?") != std::string_view::npos; }

bool MatchesWildcard(std::string_view pattern, std::string_view name) {
  // Greedy match with one point to come back to: the last "*" seen.
  std::size_t p = 0, n = 0, star = std::string_view::npos, mark = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || Upper(pattern[p]) == Upper(name[n]))) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace kx::bimodem
