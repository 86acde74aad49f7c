// What a sysop reads and installs: the README's settings table and the
// manual pages against the one table of settings, the pages clean for
// groff, and an installed tree whose programs run from any folder.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "hostdata/records.h"
#include "platform/settings.h"
#include "platform/version.h"
#include "tests/support/temp_dir.h"

// POSIX leaves this declaration to the program; OurEnvironment walks the array to its closing
// null.
extern char** environ;

namespace kx {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Both folders come from macros given by the build, so the tests find the sources and programs
// whatever folder they are started in.
const std::string kSourceDir = KESTRIX_SOURCE_DIR;
const std::string kBinDir = KESTRIX_BIN_DIR;
// Each name serves as the file name in the build folder, as the name of the manual page, and as
// the word expected in the programs column of the settings.
const std::vector<std::string> kPrograms = {"kestrix", "tolvex", "bimodem", "kestrix-node", "kestrix-sample"};

// How the documents show a default: a setting without one says "none".
std::string ShownDefault(const Setting& s) {
  return s.default_value.empty() ? "none" : std::string(s.default_value);
}

// Splits the programs column at each comma and blank: "kestrix, tolvex" gives two names, and an
// empty column gives none.
std::vector<std::string> ProgramsOf(const Setting& s) {
  std::vector<std::string> out;
  std::string_view rest = s.programs;
  while (!rest.empty()) {
    auto comma = rest.find(", ");
    out.emplace_back(rest.substr(0, comma));
    // The last name has no comma after it. Adding 2 to npos would wrap round to 1, so that case
    // has to end the loop separately.
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 2);
  }
  return out;
}

// Compares whole names. A plain text search for "kestrix" would also hit "kestrix-node" and
// "kestrix-sample".
bool Reads(const Setting& s, const std::string& program) {
  for (const auto& p : ProgramsOf(s))
    if (p == program) return true;
  return false;
}

// Strips blanks only, not tabs; text made of nothing but blanks gives an empty string.
std::string Trim(std::string_view text) {
  auto first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(' ') - first + 1));
}

std::string CollapseBlanks(std::string_view text) {
  std::string out;
  for (char c : text) {
    bool blank = c == ' ' || c == '\t' || c == '\n';
    // Skips a blank at the start or after another blank, so at most one is left at the end, which
    // Trim removes.
    if (blank && (out.empty() || out.back() == ' ')) continue;
    out += blank ? ' ' : c;
  }
  return Trim(out);
}

// --- the README table -------------------------------------------------------

struct TableRow {
  std::string name, default_value, programs, meaning;
};

// Builds the table in the form the README should hold, so that a failing test prints text that can
// be pasted in.
std::string ExpectedTable() {
  std::string out = "| setting | default | programs | meaning |\n|---|---|---|---|\n";
  for (const auto& s : AllSettings())
    out += "| `" + std::string(s.name) + "` | " + ShownDefault(s) + " | " + std::string(s.programs) + " | " +
           std::string(s.meaning) + " |\n";
  return out;
}

// The rows of the table in the README's "## Settings" section, by name.
std::map<std::string, TableRow> ReadmeSettings() {
  const std::string readme = test::ReadFile(kSourceDir + "/README.md");
  auto start = readme.find("\n## Settings\n");
  // Without the section the map is empty, and the caller then reports each setting as missing.
  if (start == std::string::npos) return {};
  // Searching from start + 1 keeps the section's own heading from being found as the next one.
  auto end = readme.find("\n## ", start + 1);
  std::istringstream section(readme.substr(start, end == std::string::npos ? std::string::npos : end - start));
  std::map<std::string, TableRow> rows;
  for (std::string line; std::getline(section, line);) {
    // Setting names stand in backquotes, which the header and the rule under it lack.
    if (!line.starts_with("| `")) continue;
    std::vector<std::string> cells;
    // Passes over the opening bar, after which each further bar closes a cell: "| `A` | none | x |
    // y |" gives four.
    std::size_t from = 1;
    for (auto bar = line.find('|', from); bar != std::string::npos; bar = line.find('|', from)) {
      cells.push_back(Trim(std::string_view(line).substr(from, bar - from)));
      from = bar + 1;
    }
    // A bar inside a meaning would split it and give a fifth cell. The row is then reported and
    // left out, as its cells cannot be assigned.
    if (cells.size() != 4) {
      ADD_FAILURE() << "a settings row without four cells: " << line;
      continue;
    }
    std::string name = cells[0];
    std::erase(name, '`');
    rows[name] = {name, cells[1], cells[2], cells[3]};
  }
  return rows;
}

// A misspelt program name in the settings would match no page and no --help text, so the other
// tests would pass it over; here it fails.
TEST(SettingsTable, NamesOnlyThePrograms) {
  for (const auto& s : AllSettings()) {
    SCOPED_TRACE(std::string(s.name));
    EXPECT_FALSE(ProgramsOf(s).empty());
    for (const auto& p : ProgramsOf(s))
      EXPECT_TRUE(std::find(kPrograms.begin(), kPrograms.end(), p) != kPrograms.end()) << "unknown program " << p;
  }
}

// Compares both ways: each known setting must have an equal row, and each row must name a known
// setting. The names gathered in the first loop serve the second.
TEST(Readme, SettingsTableIsTheProgramsTable) {
  const auto rows = ReadmeSettings();
  std::set<std::string> known;
  bool all_match = true;
  for (const auto& s : AllSettings()) {
    const std::string name(s.name);
    known.insert(name);
    auto it = rows.find(name);
    if (it == rows.end()) {
      ADD_FAILURE() << name << " is missing from the README's settings table";
      all_match = false;
      continue;
    }
    const TableRow& row = it->second;
    const bool same = row.default_value == ShownDefault(s) && row.programs == s.programs && row.meaning == s.meaning;
    EXPECT_TRUE(same) << name << " differs in the README: default \"" << row.default_value << "\", programs \""
                      << row.programs << "\", meaning \"" << row.meaning << "\"";
    all_match = all_match && same;
  }
  for (const auto& [name, row] : rows) {
    EXPECT_TRUE(known.count(name)) << "the README lists " << name << ", which no program reads";
    all_match = all_match && known.count(name);
  }
  // Printed once after both loops, so that one run shows the single differences and then the whole
  // table.
  if (!all_match) ADD_FAILURE() << "the table the README should hold:\n" << ExpectedTable();
}

// --- the manual pages -------------------------------------------------------

std::string PagePath(const std::string& program) { return kSourceDir + "/man/" + program + ".1"; }

// The text a roff line shows, for the few escapes the pages use.
std::string RoffText(std::string_view line) {
  std::string out;
  for (std::size_t i = 0; i < line.size(); ++i) {
    // A backslash that ends the line has nothing to escape and is kept as text.
    if (line[i] != '\\' || i + 1 == line.size()) {
      out += line[i];
      continue;
    }
    const char c = line[++i];
    if (c == 'e' || c == '\\') {
      out += '\\';
    } else if (c == 'f') {
      // A font change shows nothing, so its name is skipped: one letter as in \fB, two after a
      // bracket as in \f(CW, or up to the closing square bracket. Each branch stops on the last
      // character of the name, and the loop steps past it.
      if (i + 1 < line.size() && line[i + 1] == '(') {
        i += 3;
      } else if (i + 1 < line.size() && line[i + 1] == '[') {
        i = line.find(']', i);
        // With no closing bracket the index is npos, and the loop's increment would wrap it to 0
        // and read the line again without end.
        if (i == std::string_view::npos) break;
      } else {
        ++i;
      }
    } else if (c == '(') {
      // Two glyph names are known, the single and the double quote. Another one shows as "?",
      // which makes a comparison with real text fail visibly.
      const std::string_view glyph = line.substr(i + 1, 2);
      out += glyph == "aq" ? "'" : glyph == "dq" ? "\"" : "?";
      i += 2;
    } else if (c != '&' && c != '%') {
      out += c;  // \- and "\ " show the character itself
    }
  }
  return out;
}

// The words of a macro line, quotes honoured.
std::vector<std::string> MacroArgs(std::string_view args) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < args.size()) {
    while (i < args.size() && args[i] == ' ') ++i;
    if (i == args.size()) break;
    std::string word;
    if (args[i] == '"') {
      for (++i; i < args.size() && args[i] != '"'; ++i) word += args[i];
      // Steps past the closing quote. If it is missing, the word has run to the end and the outer
      // loop stops.
      ++i;
    } else {
      for (; i < args.size() && args[i] != ' '; ++i) word += args[i];
    }
    out.push_back(word);
  }
  return out;
}

// The text a macro line shows: .B and .I their words, the alternating font
// macros their words joined; other macros show nothing.
std::string MacroText(std::string_view line) {
  // The line must begin with the macro's dot, which the callers check; the name runs from there to
  // the first blank.
  const auto blank = line.find(' ');
  const std::string_view macro = line.substr(1, blank == std::string_view::npos ? std::string_view::npos : blank - 1);
  if (blank == std::string_view::npos) return {};
  const auto args = MacroArgs(line.substr(blank + 1));
  std::string out;
  static const std::set<std::string_view> kJoined = {"BR", "RB", "IR", "RI", "BI", "IB"};
  for (const auto& a : args) {
    // .B a b shows "a b", while .BR a b shows "ab", because the alternating macros set their words
    // without a gap.
    if (macro == "B" || macro == "I") {
      if (!out.empty()) out += ' ';
    } else if (!kJoined.count(macro)) {
      return {};
    }
    out += RoffText(a);
  }
  return out;
}

struct PageEntry {
  std::string name;
  std::string text;  // what the entry shows, blanks collapsed
};

// The settings described in a page's ENVIRONMENT section: each is a .TP
// whose tag is a bold setting name; nested lists (the line kinds) are part
// of the entry they stand in.
std::vector<PageEntry> EnvironmentEntries(const std::string& program) {
  // A name may hold one letter in angle brackets as a placeholder, as in A_<X>. Bold tags in small
  // letters do not match and so start no entry.
  static const std::regex kSettingName("[A-Z][A-Z0-9_]*(<[A-Za-z]>)?[A-Z0-9_]*");
  std::istringstream page(test::ReadFile(PagePath(program)));
  std::vector<std::string> lines;
  for (std::string line; std::getline(page, line);) lines.push_back(line);

  std::vector<PageEntry> entries;
  bool inside = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line.starts_with(".SH ")) {
      // Each heading sets the flag anew, so the next .SH line ends the section.
      inside = line == ".SH ENVIRONMENT";
      continue;
    }
    if (!inside) continue;
    // Looks one line ahead, because .TP alone does not tell a setting from an item of a nested
    // list. An item that is no setting falls through, and its text joins the open entry.
    if (line == ".TP" && i + 1 < lines.size() && lines[i + 1].starts_with(".B ")) {
      const std::string tag = MacroText(lines[i + 1]);
      if (std::regex_match(tag, kSettingName)) {
        entries.push_back({tag, ""});
        // Skips the tag line, which would otherwise be added to the entry's own text.
        ++i;
        continue;
      }
    }
    // Introductory text before the first setting belongs to no entry and is dropped.
    if (entries.empty()) continue;
    const std::string text = line.starts_with(".") ? MacroText(line) : RoffText(line);
    // Joining with a blank lets a phrase broken over two source lines, such as "Default:" and
    // "none.", be found as one.
    entries.back().text = CollapseBlanks(entries.back().text + " " + text);
  }
  return entries;
}

// Works both ways for each program: a setting it reads must have an entry with the right default,
// and an entry must belong to a setting it reads.
TEST(ManPages, EachPageDescribesEverySettingItsProgramReads) {
  for (const auto& program : kPrograms) {
    SCOPED_TRACE(program + ".1");
    std::map<std::string, std::string> entries;
    for (const auto& e : EnvironmentEntries(program)) {
      EXPECT_FALSE(entries.count(e.name)) << e.name << " is described twice";
      entries[e.name] = e.text;
    }
    std::set<std::string> expected;
    for (const auto& s : AllSettings()) {
      if (!Reads(s, program)) continue;
      const std::string name(s.name);
      expected.insert(name);
      auto it = entries.find(name);
      if (it == entries.end()) {
        ADD_FAILURE() << name << " is missing from ENVIRONMENT";
        continue;
      }
      const std::string& text = it->second;
      const std::string wanted = "Default: " + ShownDefault(s) + ".";
      EXPECT_NE(text.find(wanted), std::string::npos) << name << " should say \"" << wanted << "\": " << text;
      // First and last match are the same place when the word occurs once. They are also equal
      // when it is absent, which the line above reports.
      EXPECT_EQ(text.find("Default:"), text.rfind("Default:")) << name << " gives more than one default";
    }
    for (const auto& [name, text] : entries)
      EXPECT_TRUE(expected.count(name)) << name << " is described, but the table says " << program
                                        << " does not read it";
  }
}

// --- running programs -------------------------------------------------------

struct Ran {
  int status = -1;  // exit status, or -1 when the program did not exit
  std::string out;
  std::string err;
};

// Runs a program (a host path) with exactly `env`, standard input from
// /dev/null, in `cwd` when it is given.
Ran RunProgram(const std::vector<std::string>& args, const std::vector<std::string>& env, const std::string& cwd = {}) {
  // The output goes to files, not pipes, so a program that prints a lot cannot block while the
  // parent is still waiting. The folder lasts until both files have been read back.
  TempDir io;
  const std::string out_path = io / "stdout", err_path = io / "stderr";
  // execve takes pointers to writable text, so the strings are copied. The copies must not change
  // once their addresses are taken.
  std::vector<std::string> argv_text = args, env_text = env;
  std::vector<char*> argv, envp;
  for (auto& a : argv_text) argv.push_back(a.data());
  // execve finds the end of both lists by a null pointer.
  argv.push_back(nullptr);
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    // From here to _exit the child makes system calls only. _exit leaves the output buffers copied
    // from the parent unwritten and keeps the child from running on into the tests.
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The files are opened before the folder changes. Status 126 means this preparation failed and
    // 127 that the program could not be started; execve does not search PATH, so the first
    // argument must be a path.
    if (in < 0 || out < 0 || err < 0 || (!cwd.empty() && ::chdir(cwd.c_str()) != 0)) ::_exit(126);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  int wstatus = 0;
  // A signal can interrupt the wait before the child has ended, so it is taken up again.
  while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  Ran ran;
  // A program ended by a signal keeps the -1, which no expected status equals.
  if (WIFEXITED(wstatus)) ran.status = WEXITSTATUS(wstatus);
  ran.out = test::ReadFile(out_path);
  ran.err = test::ReadFile(err_path);
  return ran;
}

std::vector<std::string> OurEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  return env;
}

std::optional<std::string> OnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  // Without PATH there are no folders to try, and the result is empty.
  std::istringstream dirs(path ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    // An empty element of PATH means the current folder.
    const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

// The lines of a page's section, as the reader sees them, blanks collapsed.
std::string SectionText(const std::string& program, const std::string& section) {
  std::istringstream page(test::ReadFile(PagePath(program)));
  std::string text;
  bool inside = false;
  for (std::string line; std::getline(page, line);) {
    // The heading's name must match in full; a section that is not there gives an empty text.
    if (line.starts_with(".SH")) {
      inside = line == ".SH " + section;
      continue;
    }
    if (!inside) continue;
    text += ' ' + (line.starts_with(".") ? MacroText(line) : RoffText(line));
  }
  return CollapseBlanks(text);
}

// --help names the synopsis, the purpose and every setting the page
// describes; the page's title line and --version carry the project's version.
TEST(ManPages, HelpAndVersionAnswerAsThePagesSay) {
  for (const auto& program : kPrograms) {
    SCOPED_TRACE(program);
    // Run with an empty environment, so --help has to answer without any setting.
    const Ran help = RunProgram({kBinDir + "/" + program, "--help"}, {});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    // The usage line must equal the page's synopsis with its line breaks and font changes taken
    // out, so both have to be edited together.
    EXPECT_TRUE(help.out.starts_with("Usage: " + SectionText(program, "SYNOPSIS") + "\n")) << help.out;
    EXPECT_NE(help.out.find(SectionText(program, "NAME") + "."), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("man " + program), std::string::npos);
    for (const auto& s : AllSettings()) {
      if (!Reads(s, program)) continue;
      // The two blanks match the indent of the list, so a name mentioned in running text does not
      // count unless it is indented the same way.
      EXPECT_NE(help.out.find("  " + std::string(s.name)), std::string::npos) << s.name;
    }

    const std::string page = test::ReadFile(PagePath(program));
    // The version match keeps pointers into this string, so it has to be a variable that outlives
    // the match.
    const std::string title = page.substr(0, page.find('\n'));
    std::smatch version;
    // Has to stop the test on failure, since the captured version is used next. The capture is
    // what stands between "Kestrix " and the closing quote.
    ASSERT_TRUE(std::regex_match(title, version, std::regex("\\.TH [-A-Z]+ 1 [-0-9]+ \"Kestrix ([^\"]*)\" \"Kestrix manual\"")))
        << title;
    EXPECT_EQ(version[1].str(), kVersion) << "the page's version is not the project's";
    const Ran ran = RunProgram({kBinDir + "/" + program, "--version"}, {});
    EXPECT_EQ(ran.status, 0);
    EXPECT_EQ(ran.out, program + " " + std::string(kVersion) + "\n");
  }
}

TEST(ManPages, GroffFindsNothingToWarnAbout) {
  const auto groff = OnPath("groff");
  // A machine without groff skips the test; one without lexgrog still gets the groff half.
  if (!groff) GTEST_SKIP() << "groff is not installed";
  // lexgrog reads the NAME line as mandb does for whatis and apropos.
  const auto lexgrog = OnPath("lexgrog");
  for (const auto& program : kPrograms) {
    SCOPED_TRACE(program + ".1");
    // -ww turns on all warnings and -z drops the formatted page, so what is left on standard error
    // is the complaints.
    const Ran checked = RunProgram({*groff, "-ww", "-z", "-man", PagePath(program)}, OurEnvironment());
    EXPECT_EQ(checked.status, 0);
    EXPECT_EQ(checked.err, "");
    if (lexgrog) {
      const Ran named = RunProgram({*lexgrog, PagePath(program)}, OurEnvironment());
      EXPECT_EQ(named.status, 0) << named.out << named.err;
      EXPECT_NE(named.out.find("\"" + program + " - "), std::string::npos) << named.out;
    }
  }
}

// The environment of an installed program: ours without any setting of the
// programs, then the given ones.
std::vector<std::string> SettingsEnvironment(const std::vector<std::string>& settings) {
  std::vector<std::string> env;
  for (const auto& e : OurEnvironment()) {
    const std::string name = e.substr(0, e.find('='));
    // SBBS is compared as a whole name, the others by their beginning, as DOS_DRIVE_C is by
    // DOS_DRIVE_. A setting from the tester's own shell would otherwise change what the programs
    // do.
    bool ours = name == "SBBS";
    for (const char* prefix : {"DOS_DRIVE_", "FOSSIL_PORT", "KESTRIX_", "BIMODEM_"}) ours = ours || name.starts_with(prefix);
    if (!ours) env.push_back(e);
  }
  env.insert(env.end(), settings.begin(), settings.end());
  return env;
}

// Lists files by their path below the root. Folders are left out, so an empty one goes unnoticed.
std::set<std::string> FilesBelow(const fs::path& root) {
  std::set<std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (!e.is_directory()) files.insert(fs::relative(e.path(), root).string());
  return files;
}

TEST(Install, InstalledProgramsRunFromAnyFolder) {
  TempDir tmp;
  // Installed below a staging root, as a package is built, so that the
  // settings the units read (in /etc whatever the prefix) stay there too.
  const fs::path root = tmp.Path() / "root";
  const fs::path prefix = root / "usr/local";
  // The build tree is taken to be the folder above the one that holds the programs.
  const std::string build_dir = fs::path(kBinDir).parent_path().string();
  std::vector<std::string> env = OurEnvironment();
  // DESTDIR is put before each installed path, so /usr/local/bin lands in root/usr/local/bin and
  // /etc in root/etc, and the real system stays untouched.
  env.push_back("DESTDIR=" + root.string());
  const Ran installed = RunProgram({KESTRIX_CMAKE_COMMAND, "--install", build_dir, "--prefix", "/usr/local"}, env);
  ASSERT_EQ(installed.status, 0) << installed.out << installed.err;

  // The value names the source file the installed one must equal byte for byte. An empty value
  // asks only that the file is there, as for the programs and the compressed pages.
  const std::map<std::string, std::string> expected = {
      {"usr/local/bin/kestrix", ""},
      {"usr/local/bin/tolvex", ""},
      {"usr/local/bin/bimodem", ""},
      {"usr/local/bin/kestrix-node", ""},
      {"usr/local/bin/kestrix-sample", ""},
      {"usr/local/share/man/man1/kestrix.1.gz", ""},
      {"usr/local/share/man/man1/tolvex.1.gz", ""},
      {"usr/local/share/man/man1/bimodem.1.gz", ""},
      {"usr/local/share/man/man1/kestrix-node.1.gz", ""},
      {"usr/local/share/man/man1/kestrix-sample.1.gz", ""},
      {"usr/local/share/doc/kestrix/README.md", "README.md"},
      {"usr/local/share/doc/kestrix/copyright", "packaging/copyright"},
      {"usr/local/share/doc/kestrix/changelog.gz", ""},
      {"usr/local/share/kestrix/KSTRXHLP.ANS", "sample/KSTRXHLP.ANS"},
      {"usr/local/share/kestrix/KSTRXHLP.ASC", "sample/KSTRXHLP.ASC"},
      {"usr/local/lib/systemd/system/kestrix.socket", "packaging/kestrix.socket"},
      {"usr/local/lib/systemd/system/kestrix@.service", "packaging/kestrix@.service"},
      {"etc/default/kestrix", "packaging/kestrix.default"},
  };
  std::set<std::string> wanted;
  for (const auto& [file, source] : expected) {
    wanted.insert(file);
    // A missing file is passed over here, because the comparison of the two sets below names it.
    if (!source.empty() && fs::exists(root / file)) {
      EXPECT_EQ(test::ReadFile((root / file).string()), test::ReadFile(kSourceDir + "/" + source)) << file;
    }
  }
  // Equal sets mean that no file is missing and none is extra, so a newly installed file needs a
  // line in the table above. The test stops here on failure, as the rest runs these files.
  ASSERT_EQ(FilesBelow(root), wanted);

  const fs::path tree = tmp.Path() / "bbs";
  // The installed sample generator needs nothing of the build tree.
  const Ran made = RunProgram({(prefix / "bin/kestrix-sample").string(), tree.string()}, OurEnvironment());
  ASSERT_EQ(made.status, 0) << made.err;
  // Drive C is the sample tree, so C:\SBBS is its SBBS folder, where the results are read further
  // down.
  const std::vector<std::string> settings = {"SBBS=C:\\SBBS", "DOS_DRIVE_C=" + tree.string()};

  // Each program in a folder of its own, which it leaves as it found it.
  auto run_in_own_folder = [&](const std::string& program, const std::vector<std::string>& extra_args) {
    const fs::path work = tmp.Path() / ("work-" + program);
    fs::create_directories(work);
    std::vector<std::string> args = {(prefix / "bin" / program).string()};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    Ran ran = RunProgram(args, SettingsEnvironment(settings), work.string());
    // Looked at after the program has ended; a file written by a relative path would show up here.
    EXPECT_TRUE(fs::is_empty(work)) << program << " left files in its working folder";
    return ran;
  };

  const Ran tolvex = run_in_own_folder("tolvex", {});
  EXPECT_EQ(tolvex.status, 0) << tolvex.err;
  EXPECT_EQ(tolvex.err, "");
  const std::string areas = test::ReadFile((tree / "SBBS" / "FLSEARCH.BBS").string());
  const std::string reject_list = test::ReadFile((tree / "SBBS" / "KESTRIX.REJ").string());
  std::size_t lines = 0;
  // Counts the CR LF pairs, starting each search 2 bytes on, just past the pair last found.
  for (auto at = reject_list.find("\r\n"); at != std::string::npos; at = reject_list.find("\r\n", at + 2)) ++lines;
  // Without this check an empty list and an empty area file would agree as 0 and 0.
  EXPECT_GT(lines, 0u);
  // The area file holds records of fixed size, so its length divided by that size is the number of
  // areas; the list must have one line for each.
  EXPECT_EQ(lines, areas.size() / FileAreaRecord::kSize) << reject_list;

  const Ran kestrix = run_in_own_folder("kestrix", {});
  EXPECT_EQ(kestrix.status, 0) << kestrix.err;
  // With no line configured the program says so on standard output and still ends with status 0.
  EXPECT_NE(kestrix.out.find("FOSSIL driver not found!"), std::string::npos) << kestrix.out;

  const Ran bimodem = run_in_own_folder("bimodem", {});
  // Called without arguments, it reports its usage on standard error with status 2 and leaves
  // standard output empty.
  EXPECT_EQ(bimodem.status, 2);
  EXPECT_NE(bimodem.err.find("usage: bimodem"), std::string::npos) << bimodem.err;
  EXPECT_EQ(bimodem.out, "");
}

}  // namespace
}  // namespace kx
