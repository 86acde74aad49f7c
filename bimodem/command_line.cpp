/*
 * Turns the argument list into a BimodemArgs in one pass: arguments are split into words, each
 * switch takes its value from its own word or the next, and ParseWhole reads the numbers. A
 * repeated switch is read again, so a later readable value replaces the earlier one.
 */
#include "bimodem/command_line.h"

#include <charconv>

#include "platform/text.h"

namespace kx::bimodem {

namespace {

// The door passes its command line split at blanks; a caller of our own may
// pass several words in one argument.
std::vector<std::string> Words(const std::vector<std::string>& args) {
  std::vector<std::string> words;
  for (const auto& arg : args)
    for (auto& word : SplitAtBlanks(arg)) words.push_back(std::move(word));
  return words;
}

}  // namespace

std::optional<long long> ParseWhole(std::string_view text) {
  // from_chars accepts a leading minus but not a plus.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  long long value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // "12x" stops before the end, a number too large sets ec, and a lone "+" leaves nothing: all
  // give no value.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

std::optional<BimodemArgs> ParseBimodemArgs(const std::vector<std::string>& args) {
  const std::vector<std::string> tokens = Words(args);
  BimodemArgs out;
  bool have_log = false;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const std::string& token = tokens[i];
    if (token.size() < 2 || token[0] != '/') continue;
    const char letter = UpperAscii(token.substr(1, 1))[0];
    std::string value = token.substr(2);
    const bool has_next = i + 1 < tokens.size();
    switch (letter) {
      case 'B':
      case 'L':
      case 'S':
      case 'T': {
        // A word starting with "/" is left as the next switch: in "/S /T 30", S gets no value and
        // T gets 30.
        if (value.empty() && has_next && tokens[i + 1][0] != '/') value = tokens[++i];
        const auto number = ParseWhole(value);
        if (letter == 'B') out.speed = number;
        // An unreadable port keeps the previous one, at first 1, while the other three become
        // empty.
        if (letter == 'L' && number) out.port = *number;
        if (letter == 'S') out.allowance = number;
        if (letter == 'T') out.minutes = number;
        break;
      }
      case 'I':
        // A host path may itself begin with "/", so the next word is taken whatever it is.
        if (value.empty() && has_next) value = tokens[++i];
        if (!value.empty()) {
          out.log_path = value;
          have_log = true;
        }
        break;
      default:
        break;
    }
  }
  if (!have_log) return std::nullopt;
  return out;
}

std::string DosFolderOf(std::string_view path) {
  const auto cut = path.find_last_of("\\/");
  // With no slash only a drive remains: "C:A.LOG" gives "C:", "A.LOG" gives "".
  if (cut == std::string_view::npos) return path.size() >= 2 && path[1] == ':' ? std::string(path.substr(0, 2)) : "";
  return std::string(path.substr(0, cut + 1));
}

}  // namespace kx::bimodem
