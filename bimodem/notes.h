// Messages for the sysop on standard error; the caller never sees them.
#pragma once

#include <string>
#include <string_view>

namespace kx::bimodem {

// One line; a progress line still open is ended first.
void Note(std::string_view text);
// Progress text as ProgressLine makes it, written at once when standard
// error is a terminal.
void ShowProgress(std::string_view text);

}  // namespace kx::bimodem
