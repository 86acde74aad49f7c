/*
 * Maps a DOS path to a host path, one component at a time, against the folders as they are now.
 * ToHost takes its start from the drive or leading separator, splits the rest, and has MatchEntry
 * find each component's real spelling in the path built so far. Nothing is remembered, so every
 * call looks again.
 */
#include "platform/dos_path.h"

#include <vector>

#include "platform/runtime_error.h"
#include "platform/text.h"

namespace kx {

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool Exists(const FileSystem& files, const std::string& path) {
  FileInfo info;
  return files.LinkStat(path, info) == 0;
}

std::string Join(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

// The entry of `dir` that is `name` without regard to the case of a–z: the
// exact spelling when it exists, else the first match in byte order, else
// the name itself.
std::string MatchEntry(const FileSystem& files, const std::string& dir, const std::string& name) {
  const std::string exact = Join(dir, name);
  if (name == "." || name == ".." || Exists(files, exact)) return exact;
  std::vector<std::string> entries;
  if (files.List(dir.empty() ? "." : dir, entries) != 0) return exact;
  std::string best;
  // The lowest spelling wins whatever order the listing has: for "readme.txt", "README.TXT" is
  // taken before "Readme.txt", as "E" sorts before "e".
  for (const std::string& entry : entries)
    if (EqualsNoCase(entry, name) && (best.empty() || entry < best)) best = entry;
  return best.empty() ? exact : Join(dir, best);
}

}  // namespace

std::string DosPaths::ToHost(std::string_view dos) const {
  std::string host;
  std::string_view rest = dos;
  if (dos.size() >= 2 && dos[1] == ':') {
    char drive = UpperAscii(std::string(1, dos[0]))[0];
    std::string var = std::string("DOS_DRIVE_") + drive;
    auto base = env_.Get(var);
    // An empty variable counts as unset; otherwise "C:\X" would be looked up from the working
    // folder.
    if (!base || base->empty())
      throw RuntimeError("drive " + std::string(1, drive) + ": is not mapped (set " + var + ")", std::string(dos));
    host = *base;
    rest = dos.substr(2);
  } else if (!dos.empty() && IsSeparator(dos[0])) {
    host = "/";
  }

  std::vector<std::string> parts;
  std::string part;
  for (char c : rest) {
    if (IsSeparator(c)) {
      // Empty parts are dropped, so "A\\B\" gives just A and B.
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part.push_back(c);
    }
  }
  if (!part.empty()) parts.push_back(part);

  bool found = true;
  for (const auto& p : parts) {
    // After the first missing component nothing below it can match, so the rest is joined as
    // written without listing folders.
    if (found) {
      host = MatchEntry(files_, host, p);
      found = Exists(files_, host);
    } else {
      host = Join(host, p);
    }
  }
  if (host.empty()) host = ".";
  return host;
}

std::string WithBackslash(std::string_view dir) {
  std::string out(dir);
  if (out.empty() || out.back() != '\\') out.push_back('\\');
  return out;
}

}  // namespace kx
