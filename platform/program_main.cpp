/*
 * Gives a program's main its shared frame: it answers the two informational options and turns
 * exceptions into a message and an exit status. The help text is built from the settings table, so
 * a setting shows up there as soon as its row lists the program.
 */
#include "platform/program_main.h"

#include <cstdio>
#include <exception>

#include "platform/runtime_error.h"
#include "platform/settings.h"
#include "platform/text.h"
#include "platform/version.h"

namespace kx {

namespace {

// Whole words are compared, with or without the list's comma, so "kestrix" does not match
// "kestrix-node".
bool ReadBy(const Setting& setting, std::string_view program) {
  for (const std::string& word : SplitAtBlanks(std::string(setting.programs)))
    if (word == program || word == std::string(program) + ",") return true;
  return false;
}

}  // namespace

std::string VersionText(const ProgramDescription& program) {
  return std::string(program.name) + " " + std::string(kVersion) + "\n";
}

std::string HelpText(const ProgramDescription& program) {
  std::string text = "Usage: " + std::string(program.name);
  if (!program.synopsis.empty()) text += " " + std::string(program.synopsis);
  text += "\n       " + std::string(program.name) + " --help | --version\n\n";
  text += std::string(program.name) + " - " + std::string(program.purpose) + ".\n\nSettings (environment):\n";
  for (const Setting& s : AllSettings()) {
    if (!ReadBy(s, program.name)) continue;
    text += "  " + std::string(s.name);
    if (!s.default_value.empty()) text += " (default " + std::string(s.default_value) + ")";
    text += "\n      " + std::string(s.meaning) + "\n";
  }
  text += "\nThe manual page tells the rest: man " + std::string(program.name) + " (man/" +
          std::string(program.name) + ".1 in the source tree).\n";
  return text;
}

std::optional<int> AnswerUsualOption(const ProgramDescription& program, int argc, char** argv) {
  if (argc != 2) return std::nullopt;
  const std::string_view arg = argv[1];
  std::string text;
  if (arg == "--help")
    text = HelpText(program);
  else if (arg == "--version")
    text = VersionText(program);
  else
    return std::nullopt;
  std::fwrite(text.data(), 1, text.size(), stdout);
  // Flushing here lets a write that fails, as on a full disk, show in the exit status instead of
  // being lost at exit.
  return std::fflush(stdout) == 0 ? 0 : 1;
}

int RunProgram(const char* program_name, const std::function<int()>& body) {
  // RuntimeError derives from std::exception, so its handler has to come first, or run-time errors
  // would be reported as internal ones.
  try {
    return body();
  } catch (const RuntimeError& e) {
    std::fprintf(stderr, "%s: run-time error: %s\n", program_name, e.what());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: internal error: %s\n", program_name, e.what());
    return 1;
  }
}

}  // namespace kx
