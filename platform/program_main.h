// What every program's main does around its body: --help and --version, and
// a run-time error, or any other exception, as one line on standard error
// and exit status 1.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kx {

struct ProgramDescription {
  std::string_view name;      // "kestrix"
  std::string_view synopsis;  // the arguments, as the manual page's synopsis gives them
  std::string_view purpose;   // one line, as the manual page's name line gives it
};

// "NAME VERSION".
std::string VersionText(const ProgramDescription& program);
// The usage, the settings the program reads (from the settings table) and
// where its manual page is.
std::string HelpText(const ProgramDescription& program);
// With --help or --version as the only argument: its text on standard output
// and status 0. Nothing for any other arguments, which keep their meaning.
std::optional<int> AnswerUsualOption(const ProgramDescription& program, int argc, char** argv);

int RunProgram(const char* program_name, const std::function<int()>& body);

}  // namespace kx
