// The download counter of a FILES.BBS line on arbitrary lists and names.
//
// Input: a name length byte, the name, then the bytes of the list.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "door/transfer/transfer_log.h"
#include "fuzz/fuzz_support.h"
#include "platform/numtext.h"
#include "platform/text.h"

namespace {

constexpr char kLineEnds[] = "\r\n\x1a";

bool IsCount(std::string_view text) {
  if (text.empty() || text.size() > 6) return false;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (!((text[i] >= '0' && text[i] <= '9') || (i == 0 && text[i] == '-' && text.size() > 1))) return false;
  return kx::Digits(std::stoll(std::string(text))) == text;
}

// The patched line is the old one with its first "[...]" after the name
// field made a plain count, or with blanks and "[1]" put in at one place.
bool IsPatchOf(const std::string& old_line, const std::string& new_line) {
  for (std::size_t b = new_line.find('['); b != std::string::npos; b = new_line.find('[', b + 1)) {
    const std::size_t c = new_line.find(']', b);
    if (c == std::string::npos) return false;
    if (!IsCount(std::string_view(new_line).substr(b + 1, c - b - 1))) continue;
    const std::string head = new_line.substr(0, b);
    const std::string tail = new_line.substr(c + 1);
    // The old count replaced.
    if (old_line.compare(0, b, head) == 0 && old_line.size() > b && old_line[b] == '[') {
      const std::size_t old_c = old_line.find(']', b);
      if (old_c != std::string::npos && old_line.substr(old_c + 1) == tail) return true;
    }
    // "[1]" inserted behind blanks that pad a short name field.
    if (new_line.substr(b, c - b + 1) == "[1]") {
      std::size_t kept = head.find_last_not_of(' ');
      kept = kept == std::string::npos ? 0 : kept + 1;
      for (std::size_t at = kept; at <= head.size(); ++at)
        if (old_line.compare(0, at, head, 0, at) == 0 && old_line.substr(at) == tail) return true;
    }
  }
  return false;
}

bool MentionsNoCase(const std::string& text, const std::string& name) {
  return kx::UpperAscii(text).find(kx::UpperAscii(name)) != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kx::fuzz::ClearScratch();
  kx::fuzz::Input in(data, size);
  const std::string name = in.Counted(20);
  const std::string before = in.Rest();
  kx::fuzz::WriteHost("FILES.BBS", before);

  kx::fuzz::Door door;
  kx::RaiseDownloadCounter(door.ctx, "C:\\FILES.BBS", name);
  const std::string after = kx::fuzz::ReadHost("FILES.BBS");
  // The list's own journal stays beside it; nothing else may.
  for (const std::string& path : kx::fuzz::ScratchEntries()) {
    const std::string_view file = std::string_view(path).substr(path.rfind('/') + 1);
    KX_FUZZ_CHECK(file == "FILES.BBS" || file == "FILES.BBS.kxj", "the update left a file beside the list");
  }

  const std::size_t text_end = std::min(before.find('\x1a'), before.size());
  if (name.empty() || !MentionsNoCase(before.substr(0, text_end), name)) {
    KX_FUZZ_CHECK(after == before, "a list without the name was changed");
    return 0;
  }
  if (after == before) return 0;

  // Where the lists first differ lies the patched line.
  std::size_t diff = 0;
  while (diff < before.size() && diff < after.size() && before[diff] == after[diff]) ++diff;
  KX_FUZZ_CHECK(diff <= text_end, "a byte after the end of the text was changed");
  const std::size_t start = [&] {
    std::size_t cut = before.find_last_of(std::string_view(kLineEnds, 2), diff == 0 ? 0 : diff - 1);
    return cut == std::string::npos || diff == 0 ? 0 : cut + 1;
  }();
  const std::size_t old_end = std::min(before.find_first_of(std::string_view(kLineEnds, 3), start), text_end);
  const std::size_t new_end = std::min(after.find_first_of(std::string_view(kLineEnds, 3), start), after.size());
  const std::string old_line = before.substr(start, old_end - start);
  const std::string new_line = after.substr(start, new_end - start);

  KX_FUZZ_CHECK(after.substr(new_end) == before.substr(old_end), "lines after the patched one changed");
  KX_FUZZ_CHECK(kx::UpperAscii(new_line).rfind(kx::UpperAscii(name), 0) == 0, "the patched line is not the file's");
  KX_FUZZ_CHECK(IsPatchOf(old_line, new_line), "the line changed beyond its count: \"" + old_line + "\" -> \"" +
                                                    new_line + "\"");
  return 0;
}
