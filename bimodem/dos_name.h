// DOS file names: the 8.3 form uploads are stored under, and the wildcard
// match of download requests.
#pragma once

#include <functional>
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

// What is left of a sent name after its last "/" or "\" and after a drive.
std::string_view LastComponent(std::string_view sent);

struct UploadName {
  std::string name;      // upper-case 8.3
  bool as_sent = false;  // the last component already was this 8.3 name
};

// The DOS name an upload is stored under, from the name the sender gave.
// An 8.3 name keeps itself, upper-cased; `taken` is not asked about it.
// Any other name gets one a sysop can tell it by: blanks and all dots but
// the last dropped, each character a DOS name cannot hold (one UTF-8
// sequence counts as one) made "_", letters upper-cased, the base cut to 8
// and the extension to 3, "_" after a device name such as CON; while
// `taken` says the name is in use, the base ends in "~N", the lowest free
// N from 1. Nothing for a name that starts with a dot, when no base is
// left ("", "  .txt") or when every number is taken.
std::optional<UploadName> UploadDosName(std::string_view sent, const std::function<bool(const std::string&)>& taken);

// "*" (any run of characters) and "?" (one character), without regard to
// the case of a–z.
bool MatchesWildcard(std::string_view pattern, std::string_view name);
bool HasWildcard(std::string_view pattern);

}  // namespace kx::bimodem
