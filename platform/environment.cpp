/*
 * Copies the process's environment into a map once and answers lookups from that copy, so a later
 * setenv does not show in it.
 */
#include "platform/environment.h"

#include <cstring>

extern char** environ;

namespace kx {

Environment Environment::FromProcess() {
  std::map<std::string, std::string> vars;
  for (char** e = environ; e && *e; ++e) {
    const char* eq = std::strchr(*e, '=');
    if (!eq) continue;
    // When a name occurs twice, emplace keeps the first.
    vars.emplace(std::string(*e, static_cast<std::size_t>(eq - *e)), std::string(eq + 1));
  }
  return Environment(std::move(vars));
}

std::optional<std::string> Environment::Get(const std::string& name) const {
  auto it = vars_.find(name);
  if (it == vars_.end()) return std::nullopt;
  return it->second;
}

}  // namespace kx
