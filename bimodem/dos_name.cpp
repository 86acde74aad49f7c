/*
 * Makes 8.3 names out of host names and matches wildcard patterns. DosNameOf is the strict way: it
 * cuts long parts but gives up on a foreign byte, a second dot or a device name. UploadDosName
 * tries that form first through IsDosName, then repairs what it can and numbers the result until
 * `taken` lets it pass. Nothing here keeps state between calls.
 */
#include "bimodem/dos_name.h"

#include <array>
#include <string>

#include "platform/text.h"

namespace kx::bimodem {

namespace {

bool IsNameByte(char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  // No dot, blank, slash, colon or wildcard is among these, so a drive or folder part makes
  // DosNameOf fail.
  constexpr std::string_view kMarks = "!#$%&'()-@^_`{}~";
  return kMarks.find(c) != std::string_view::npos;
}

// Compares exactly, so `base` must already be upper-case. COM1 to COM9 match; COM0 and COM10 are
// ordinary names.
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

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Blanks dropped, letters upper-cased, anything else a DOS name cannot hold
// made "_": a byte that starts a UTF-8 sequence takes its continuation
// bytes with it.
std::string NamePart(std::string_view raw) {
  std::string out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == ' ') continue;
    if (IsNameByte(c)) {
      out += Upper(c);
      continue;
    }
    out += '_';
    // The two bytes C3 A9 become one "_", while a stray A9 with no lead byte gets its own.
    if (static_cast<unsigned char>(c) >= 0xC0)
      while (i + 1 < raw.size() && IsContinuation(static_cast<unsigned char>(raw[i + 1]))) ++i;
  }
  return out;
}

std::string Joined(const std::string& base, const std::string& ext) { return ext.empty() ? base : base + "." + ext; }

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
  // Only the base is tested, so NUL.TXT is refused as well as NUL.
  if (IsDeviceName(out)) return std::nullopt;
  if (!ext.empty()) out += "." + UpperAscii(ext.substr(0, 3));
  return out;
}

bool IsDosName(std::string_view name) {
  const auto dos = DosNameOf(name);
  // A name that DosNameOf had to cut, or whose trailing dot it lost, differs here: "A." comes back
  // as "A" and is not an 8.3 name.
  return dos && EqualsNoCase(*dos, name);
}

std::string_view LastComponent(std::string_view sent) {
  const auto cut = sent.find_last_of("/\\");
  if (cut != std::string_view::npos) sent.remove_prefix(cut + 1);
  if (sent.size() >= 2 && sent[1] == ':' && ((sent[0] >= 'A' && sent[0] <= 'Z') || (sent[0] >= 'a' && sent[0] <= 'z')))
    sent.remove_prefix(2);
  return sent;
}

std::optional<UploadName> UploadDosName(std::string_view sent, const std::function<bool(const std::string&)>& taken) {
  const std::string_view last = LastComponent(sent);
  if (IsDosName(last)) return UploadName{UpperAscii(last), true};
  // A hidden file is nothing a caller means to share.
  if (!last.empty() && last.front() == '.') return std::nullopt;
  const auto dot = last.rfind('.');
  std::string raw_base(last.substr(0, dot));
  // "my.long.file.txt" splits at its last dot and loses the others, giving MYLONGFI.TXT.
  std::erase(raw_base, '.');
  std::string base = NamePart(raw_base).substr(0, 8);
  const std::string ext = dot == std::string_view::npos ? "" : NamePart(last.substr(dot + 1)).substr(0, 3);
  if (base.empty()) return std::nullopt;
  // The longest device name, CONFIG$, has 7 characters, so the base still fits in 8.
  if (IsDeviceName(base)) base += '_';
  if (const std::string name = Joined(base, ext); !taken(name)) return UploadName{name, false};
  // Six digits still leave a character of the base.
  for (int n = 1; n < 1000000; ++n) {
    const std::string tail = "~" + std::to_string(n);
    // The tail takes its room from the base: MYLONGFI with "~1" keeps six characters and becomes
    // MYLONG~1.
    const std::string name = Joined(base.substr(0, 8 - tail.size()) + tail, ext);
    if (!taken(name)) return UploadName{name, false};
  }
  return std::nullopt;
}

bool HasWildcard(std::string_view pattern) { return pattern.find_first_of("*?") != std::string_view::npos; }

bool MatchesWildcard(std::string_view pattern, std::string_view name) {
  // Greedy match with one point to come back to: the last "*" seen.
  std::size_t p = 0, n = 0, star = std::string_view::npos, mark = 0;
  while (n < name.size()) {
    // A dot is matched like any other character, so "*.*" does not match README.
    if (p < pattern.size() && (pattern[p] == '?' || Upper(pattern[p]) == Upper(name[n]))) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = n;
    } else if (star != std::string_view::npos) {
      // The last "*" takes one more character and the rest is tried again. For "*.TXT" on A.B.TXT,
      // the first dot fails at B, so the star grows until it holds A.B.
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
