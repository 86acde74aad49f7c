// The folders are layers: each includes only what lies below it. Host
// headers are refused by the build itself; this keeps the other layers,
// and keeps every call of the system's file functions in platform/host/.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace kx {
namespace {

namespace fs = std::filesystem;

struct Layer {
  std::string folder;                  // below the source root
  std::vector<std::string> forbidden;  // include prefixes it may not use
};

TEST(Layers, EveryIncludePointsDown) {
  const std::vector<Layer> layers = {
      {"platform", {"hostdata/", "door/", "rejlist/", "bimodem/", "sample/"}},
      {"hostdata", {"door/", "rejlist/", "bimodem/", "sample/", "platform/host/"}},
      {"door/session", {"door/terminal/", "door/transfer/", "door/call.h"}},
      {"door/terminal", {"door/transfer/", "door/call.h"}},
      {"door/transfer", {"door/call.h"}},
      {"rejlist", {"door/", "bimodem/"}},
      {"bimodem", {"door/", "rejlist/"}},
  };
  const std::regex include("^#include \"([^\"]+)\"");
  for (const Layer& layer : layers) {
    for (const auto& entry : fs::recursive_directory_iterator(fs::path(KESTRIX_SOURCE_DIR) / layer.folder)) {
      const std::string name = entry.path().filename().string();
      if (!entry.is_regular_file() || name == "main.cpp") continue;
      std::ifstream in(entry.path());
      for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (!std::regex_search(line, m, include)) continue;
        for (const std::string& prefix : layer.forbidden)
          EXPECT_FALSE(m[1].str().starts_with(prefix)) << entry.path() << " includes " << m[1];
      }
    }
  }
}

bool IsWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The identifier or number that ends just before `at`.
std::string WordBefore(const std::string& text, std::size_t at) {
  std::size_t start = at;
  while (start > 0 && IsWordChar(text[start - 1])) --start;
  return text.substr(start, at - start);
}

// The source with every comment and every string and character literal
// blanked out, line ends kept: what is left is code, so a name in a
// comment or a message is never taken for a call.
std::string CodeOnly(const std::string& text) {
  std::string out = text;
  auto blank = [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to && i < out.size(); ++i)
      if (out[i] != '\n') out[i] = ' ';
  };
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (text.compare(i, 2, "//") == 0) {
      const std::size_t end = std::min(text.find('\n', i), text.size());
      blank(i, end);
      i = end;
    } else if (text.compare(i, 2, "/*") == 0) {
      const std::size_t close = text.find("*/", i + 2);
      const std::size_t end = close == std::string::npos ? text.size() : close + 2;
      blank(i, end);
      i = end;
    } else if (c == '"' || c == '\'') {
      const std::string prefix = WordBefore(text, i);
      // A digit separator (1'000), not a character literal.
      if (c == '\'' && !prefix.empty() && std::isdigit(static_cast<unsigned char>(prefix[0]))) {
        ++i;
        continue;
      }
      std::size_t end;
      if (c == '"' && !prefix.empty() && prefix.back() == 'R') {
        const std::size_t open = text.find('(', i);
        const std::string close = ")" + text.substr(i + 1, open - i - 1) + "\"";
        const std::size_t at = text.find(close, open);
        end = at == std::string::npos ? text.size() : at + close.size();
      } else {
        end = i + 1;
        while (end < text.size() && text[end] != c && text[end] != '\n') end += text[end] == '\\' ? 2 : 1;
        end = std::min(end + 1, text.size());
      }
      blank(i, end);
      i = end;
    } else {
      ++i;
    }
  }
  return out;
}

// The system's file calls.
const std::vector<std::string> kFileCalls = {
    "open",    "openat",    "creat",     "fopen",      "freopen",    "rename",    "renameat",  "renameat2",
    "unlink",  "unlinkat",  "link",      "linkat",     "symlink",    "symlinkat", "stat",      "lstat",
    "fstat",   "fstatat",   "statx",     "realpath",   "readlink",   "readlinkat", "opendir",  "fdopendir",
    "readdir", "scandir",   "mkdir",     "mkdirat",    "mkdtemp",    "mkstemp",   "rmdir",     "fsync",
    "fdatasync", "ftruncate", "truncate", "pread",     "pwrite",     "chmod",     "fchmod",    "fchmodat",
    "chown",   "fchown",    "lchown",    "fchownat",   "utimensat",  "futimens",  "utime",     "utimes",
    "flock",   "access",    "faccessat", "copy_file_range",
};
// What reaches files without a call of the system's own: the standard
// library's file system and file streams.
const std::regex kFileWords(R"(std\s*::\s*filesystem|<filesystem>|<fstream>|\b(std::)?(basic_)?[io]?fstream\b)");
// The fcntl commands of locks and descriptor flags; F_GETFL and F_SETFL
// (blocking mode) and the pipe size are no file system calls.
const std::regex kFileFcntl(R"(\bF_(OFD_)?(SETLKW?|GETLK)\b|\bF_SETFD\b)");

// The text between a call's parentheses, from the one at `open`.
std::string Arguments(const std::string& code, std::size_t open) {
  int depth = 0;
  for (std::size_t i = open; i < code.size(); ++i) {
    if (code[i] == '(') ++depth;
    if (code[i] == ')' && --depth == 0) return code.substr(open + 1, i - open - 1);
  }
  return code.substr(open + 1);
}

// A free function of that name is called here: not a member (".", "->")
// and not one of a namespace or class of ours ("kx::", "Foo::"); the
// global "::" and "std::" are the system's.
bool IsSystemCall(const std::string& code, std::size_t name_at) {
  std::size_t i = name_at;
  while (i > 0 && std::isspace(static_cast<unsigned char>(code[i - 1]))) --i;
  if (i >= 1 && code[i - 1] == '.') return false;
  if (i >= 2 && code.compare(i - 2, 2, "->") == 0) return false;
  if (i >= 2 && code.compare(i - 2, 2, "::") == 0) {
    const std::string qualifier = WordBefore(code, i - 2);
    return qualifier.empty() || qualifier == "std";
  }
  return true;
}

// "LINE: what" for every direct use of the system's file functions.
std::vector<std::string> FileCallsIn(const std::string& source) {
  const std::string code = CodeOnly(source);
  std::vector<std::pair<std::size_t, std::string>> found;
  static const std::regex call(R"(\b([a-z_0-9]+)\s*\()");
  for (auto it = std::sregex_iterator(code.begin(), code.end(), call); it != std::sregex_iterator(); ++it) {
    const std::string name = (*it)[1];
    const auto at = static_cast<std::size_t>(it->position(1));
    if (!IsSystemCall(code, at)) continue;
    const bool listed = std::find(kFileCalls.begin(), kFileCalls.end(), name) != kFileCalls.end();
    const std::size_t open = static_cast<std::size_t>(it->position(0) + it->length(0) - 1);
    if (listed || (name == "fcntl" && std::regex_search(Arguments(code, open), kFileFcntl)))
      found.push_back({at, name + "()"});
  }
  for (auto it = std::sregex_iterator(code.begin(), code.end(), kFileWords); it != std::sregex_iterator(); ++it)
    found.push_back({static_cast<std::size_t>(it->position(0)), it->str()});
  std::sort(found.begin(), found.end());
  std::vector<std::string> out;
  for (const auto& [at, what] : found)
    out.push_back(std::to_string(std::count(code.begin(), code.begin() + static_cast<long>(at), '\n') + 1) + ": " +
                  what);
  return out;
}

TEST(Layers, TheFileCallCheckSeesCallsAndOnlyCalls) {
  const struct {
    const char* source;
    std::vector<std::string> found;
  } rows[] = {
      {"int fd = ::open(p.c_str(), O_RDONLY);", {"1: open()"}},
      {"if (std::rename(a, b) != 0) return;", {"1: rename()"}},
      {"x = 1;\n  unlink (path);", {"2: unlink()"}},
      {"struct stat st;\nreturn ::fstat(fd, &st) == 0;", {"2: fstat()"}},
      {"::fcntl(fd, F_SETLK, &lock);", {"1: fcntl()"}},
      {"std::ofstream out(path);", {"1: std::ofstream"}},
      {"#include <filesystem>\nnamespace fs = std::filesystem;", {"1: <filesystem>", "2: std::filesystem"}},
      {"long n = 1'000'000; chmod(p, 0644);", {"1: chmod()"}},
      // Not calls of the system: comments, texts, members, our own functions.
      {"// ::unlink(path) is not called here\n/* nor ::open(p) */", {}},
      {"Note(\"cannot open(2) the line\"); char c = '(';", {}},
      {"auto t = R\"x(::rename(a, b))x\";", {}},
      {"files.Unlink(p); files_->Stat(p, info); line.open(x); p->stat(y);", {}},
      {"kx::RealPath(files, p); RemoveTree(files, p); ours::link(a, b);", {}},
      {"::fcntl(fd, F_GETFL); ::fcntl(fd, F_SETFL, flags); ::fcntl(fd, F_SETPIPE_SZ, n);", {}},
  };
  for (const auto& row : rows) EXPECT_EQ(FileCallsIn(row.source), row.found) << row.source;
}

TEST(Layers, OnlyTheHostLayerCallsTheSystemForFiles) {
  const fs::path root = KESTRIX_SOURCE_DIR;
  for (const char* folder : {"platform", "hostdata", "door", "rejlist", "bimodem", "node", "sample"}) {
    for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
      const fs::path rel = fs::relative(entry.path(), root);
      const std::string ext = entry.path().extension().string();
      if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h") || rel.string().starts_with("platform/host/"))
        continue;
      std::ifstream in(entry.path(), std::ios::binary);
      std::stringstream text;
      text << in.rdbuf();
      for (const std::string& call : FileCallsIn(text.str())) ADD_FAILURE() << rel.string() << ":" << call;
    }
  }
}

}  // namespace
}  // namespace kx
