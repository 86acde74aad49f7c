#include "hostdata/files_list.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/bytes.h"
#include "platform/numtext.h"
#include "platform/text.h"

namespace kx {

namespace {

// The most characters between the brackets of a count: room for a count
// written with leading blanks or zeros, far less than a runaway field.
constexpr std::size_t kCountFieldLimit = 32;

// The text of a list as readers see it (a byte 26 ends it), read forward one
// piece at a time so that no update holds more of a long list than that.
// Lines end at CR, LF or CR LF.
class ListReader {
 public:
  static constexpr std::size_t kPiece = 65536;

  ListReader(const LockedList& list, std::size_t piece_size) : list_(list), piece_(piece_size) {}

  // The text from `at` to the end of a piece: at least `want` bytes (up to
  // the piece size) unless the text ends sooner, empty at its end.
  std::string_view From(std::int64_t at, std::size_t want) {
    const std::int64_t held_end = base_ + static_cast<std::int64_t>(size_);
    if (at < base_ || at > held_end || (!ends_ && at + static_cast<std::int64_t>(want) > held_end)) Load(at);
    const std::size_t skip = static_cast<std::size_t>(at - base_);
    if (skip >= size_) return {};
    return {piece_.data() + skip, size_ - skip};
  }

  // The start of the line after the one that holds `at`, or the text's end.
  std::int64_t NextLine(std::int64_t at) {
    for (;;) {
      const std::string_view text = From(at, 1);
      if (text.empty()) return at;
      // Each stretch is searched for LF once, however many CRs end lines in it.
      if (at > line_feed_ || (at == line_feed_ && !line_feed_found_)) {
        const void* lf = std::memchr(text.data(), '\n', text.size());
        line_feed_found_ = lf != nullptr;
        line_feed_ = at + (line_feed_found_ ? static_cast<const char*>(lf) - text.data()
                                            : static_cast<std::int64_t>(text.size()));
      }
      const std::size_t span = std::min(static_cast<std::size_t>(line_feed_ - at), text.size());
      if (const void* cr = std::memchr(text.data(), '\r', span)) {
        const std::int64_t after = at + (static_cast<const char*>(cr) - text.data()) + 1;
        const std::string_view next = From(after, 1);
        return !next.empty() && next[0] == '\n' ? after + 1 : after;
      }
      if (line_feed_found_ && at + static_cast<std::int64_t>(span) == line_feed_) return line_feed_ + 1;
      at += static_cast<std::int64_t>(span);
    }
  }

 private:
  void Load(std::int64_t at) {
    base_ = at;
    size_ = 0;
    if (text_end_ >= 0 && at >= text_end_) {
      ends_ = true;
      return;
    }
    const std::size_t got = list_.ReadAt(at, piece_);
    const void* mark = std::memchr(piece_.data(), '\x1a', got);
    size_ = mark ? static_cast<std::size_t>(static_cast<const char*>(mark) - piece_.data()) : got;
    ends_ = mark != nullptr || got < piece_.size();
    if (ends_) text_end_ = base_ + static_cast<std::int64_t>(size_);
  }

  const LockedList& list_;
  std::vector<char> piece_;
  std::int64_t base_ = 0;
  std::size_t size_ = 0;
  bool ends_ = false;  // the text ends where the piece does
  std::int64_t text_end_ = -1;
  std::int64_t line_feed_ = -1;
  bool line_feed_found_ = false;
};

// "[1]" goes in column 14 of the line at `start` whose name has `n`
// characters and whose first non-blank after the name is at `first`; a
// description that starts earlier moves behind it whole, and a name longer
// than the column keeps all its characters in front of it.
ListPatch FirstCount(std::int64_t start, std::size_t n, std::int64_t first) {
  constexpr auto kWidth = static_cast<std::int64_t>(kListNameWidth);
  const std::int64_t column = static_cast<std::int64_t>(n) >= kWidth ? static_cast<std::int64_t>(n)
                                                                      : std::min<std::int64_t>(first - start, kWidth);
  const std::int64_t at = start + column;
  const std::string padding(static_cast<std::size_t>(std::max<std::int64_t>(kWidth - column, 0)), ' ');
  return {at, at, padding + "[1]"};
}

}  // namespace

std::string ListText(std::string text) {
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 32 || c == 127) c = ' ';
  return text;
}

std::string ListName(const std::string& name) { return Fixed(ListText(name), kListNameWidth); }

ListPatch UploadLinePatch(const LockedList& list, const std::string& list_name, const std::string& description) {
  const std::string line = list_name + "[0]" + ListText(Fixed(description, kListDescriptionSize));
  ListReader reader(list, ListReader::kPiece);
  std::int64_t text_end = 0;
  char last = '\n';
  for (std::string_view piece; !(piece = reader.From(text_end, 1)).empty();) {
    last = piece.back();
    text_end += static_cast<std::int64_t>(piece.size());
  }
  // The new line must be one that readers see: on a line of its own, and
  // before a byte 26 that ends the text.
  const bool open_line = last != '\n' && last != '\r';
  return {text_end, text_end, (open_line ? "\r\n" : "") + line + "\r\n"};
}

namespace {

// The start of the first line whose file-name field is `name`, in any case
// of ASCII letters; nothing when no line has it.
std::optional<std::int64_t> FindNamedLine(ListReader& reader, const std::string& name) {
  const std::size_t n = name.size();
  // Most lines differ from the name in their first byte.
  const char first = UpperAscii(name[0]);
  const char first_lower = LowerAscii(first);
  for (std::int64_t start = 0;; start = reader.NextLine(start)) {
    const std::string_view head = reader.From(start, n + 1);
    if (head.empty()) return std::nullopt;
    if ((head[0] == first || head[0] == first_lower) && head.size() >= n && EqualsNoCase(head.substr(0, n), name) &&
        (head.size() == n || head[n] == ' ' || head[n] == '[' || head[n] == '\r' || head[n] == '\n'))
      return start;
  }
}

// The first non-blank from `at` on, and whether it opens a bracket group.
std::int64_t FirstNonBlank(ListReader& reader, std::int64_t at, bool& bracket) {
  bracket = false;
  for (std::string_view rest; !(rest = reader.From(at, 1)).empty();) {
    const std::size_t blanks = rest.find_first_not_of(' ');
    if (blanks == std::string_view::npos) {
      at += static_cast<std::int64_t>(rest.size());
      continue;
    }
    at += static_cast<std::int64_t>(blanks);
    bracket = rest[blanks] == '[';
    break;
  }
  return at;
}

// What a bracket group opened at `open` holds up to its "]", whose offset
// goes to `close`.
enum class CountField { Count, Text, Unclosed };

CountField ReadCountField(ListReader& reader, std::int64_t open, std::string& inside, std::int64_t& close) {
  close = open + 1;
  for (;;) {
    const std::string_view rest = reader.From(close, 1);
    if (rest.empty()) return CountField::Unclosed;
    const std::size_t stop = rest.find_first_of("]\r\n");
    inside.append(rest.substr(0, std::min(stop, kCountFieldLimit + 1 - inside.size())));
    // A field longer than any count is text, not a count, and the scan
    // holds no more of it than this.
    if (inside.size() > kCountFieldLimit) return CountField::Text;
    if (stop == std::string_view::npos) {
      close += static_cast<std::int64_t>(rest.size());
      continue;
    }
    if (rest[stop] != ']') return CountField::Unclosed;
    close += static_cast<std::int64_t>(stop);
    return CountField::Count;
  }
}

}  // namespace

std::optional<ListPatch> DownloadCountPatch(const LockedList& list, const std::string& name) {
  // The file-name field of a line is the text before its first blank or
  // "[", or the whole line: a name holding either, or a line end, is none.
  if (name.empty() || name.find_first_of(std::string_view(" [\r\n\x1a")) != std::string::npos) return std::nullopt;
  const std::size_t n = name.size();
  ListReader reader(list, std::max(ListReader::kPiece, n + 1));
  const std::optional<std::int64_t> start = FindNamedLine(reader, name);
  if (!start) return std::nullopt;

  // The count is the bracket group that is the first non-blank after the name.
  bool bracket = false;
  const std::int64_t count_at = FirstNonBlank(reader, *start + static_cast<std::int64_t>(n), bracket);
  if (!bracket) return FirstCount(*start, n, count_at);
  std::string inside;
  std::int64_t close = 0;
  switch (ReadCountField(reader, count_at, inside, close)) {
    case CountField::Text:
      // The line counts as one without a count.
      return FirstCount(*start, n, count_at);
    case CountField::Unclosed:
      // A "[" without a "]" on its line is left as it is.
      return std::nullopt;
    case CountField::Count:
      break;
  }
  const std::int16_t count = Clamp16(RoundHalfEven(ValueOfText(inside) + 1));
  return ListPatch{count_at, close + 1, "[" + Digits(count) + "]"};
}

void ApplyPatch(LockedList& list, const ListPatch& patch, const ListChanger& by) {
  list.ReplaceRange(patch.from, patch.to, patch.bytes, by);
}

void AddUploadLine(LockedList& list, const std::string& list_name, const std::string& description) {
  ApplyPatch(list, UploadLinePatch(list, list_name, description));
}

void RaiseDownloadCount(LockedList& list, const std::string& name) {
  if (std::optional<ListPatch> patch = DownloadCountPatch(list, name)) ApplyPatch(list, *patch);
}

}  // namespace kx
