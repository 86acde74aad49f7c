// Messages for the sysop on standard error; the caller never sees them.
#pragma once

#include <string_view>

namespace kx::bimodem {

void Note(std::string_view text);

}  // namespace kx::bimodem
