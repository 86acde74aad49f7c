// DOS file names: the 8.3 form uploads are stored under, and the wildcard
// match of download requests.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kx::bimodem {

// The upper-case 8.3 name a received file is stored under: the part before
// the dot cut to 8 characters, the extension to 3. Nothing when no safe name
// can be made: a drive or folder part, "..", a second dot, an empty base, a
// byte outside the DOS name characters, or a device name such as CON.
std::optional<std::string> DosNameOf(std::string_view name);

// True when `name` is already an 8.3 name (in either case).
bool IsDosName(std::string_view name);

// "*" (any run of characters) and "?" (one character), without regard to
// the case of a–z.
bool MatchesWildcard(std::string_view pattern, std::string_view name);
bool HasWildcard(std::string_view pattern);

}  // namespace kx::bimodem
