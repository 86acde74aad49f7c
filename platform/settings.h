// Every environment setting the programs read, in one table: its
// name, its default and what it does. The manual pages and the README's
// table are checked against this list.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/environment.h"

namespace kx {

struct Setting {
  std::string_view name;           // "FOSSIL_PORT<n>" stands for the family
  std::string_view default_value;  // the value used when unset or empty; "" when none
  std::string_view programs;       // "kestrix", "tolvex", "bimodem", or several
  std::string_view meaning;
};

const std::vector<Setting>& AllSettings();

// The value of a setting, or its default when unset or empty ("" when it
// has none). The name must be one of the table's.
std::string SettingText(const Environment& env, std::string_view name);
// A whole number setting; an unreadable value is a RuntimeError.
long SettingNumber(const Environment& env, std::string_view name);

}  // namespace kx
