// The command line the door gives its transfer program:
//   /B speed  /L port (counted from 1)  /S allowance in bytes  /T minutes
//   /E0  /F  /I log path
// Switches in either case and any order, a value after a blank or joined
// to its switch; unknown switches are ignored.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kx::bimodem {

struct BimodemArgs {
  std::optional<long long> speed;
  long long port = 1;
  std::optional<long long> allowance;  // unreadable or missing: nothing may be sent
  std::optional<long long> minutes;    // unreadable or missing: no session limit
  std::string log_path;                // a DOS path
};

inline constexpr std::string_view kBimodemUsage =
    "usage: bimodem /B speed /L port /S bytes /T minutes /E0 /F /I logpath";

// Nothing when "/I" with its path is missing.
std::optional<BimodemArgs> ParseBimodemArgs(const std::vector<std::string>& args);

// A whole number with an optional sign and nothing else around it.
std::optional<long long> ParseWhole(std::string_view text);

// The folder part of a DOS path, up to and including its last "\" or "/";
// "" when it has none.
std::string DosFolderOf(std::string_view path);

}  // namespace kx::bimodem
