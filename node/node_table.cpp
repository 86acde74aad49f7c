/*
 * Finds out the state of each node and lays it out as a text table. LookAtNode asks the lock first
 * and adds the status record only for a held node; NodeTable turns such rows into lines, with
 * DoingText supplying the last column. Nothing is kept between calls, so a repeated display looks
 * at every node afresh.
 */
#include "node/node_table.h"

#include "platform/bytes.h"
#include "platform/files.h"
#include "platform/node_lock.h"
#include "platform/numtext.h"
#include "platform/runtime_error.h"

namespace kx {

namespace {

constexpr std::size_t kFolderWidth = 24;
constexpr std::size_t kCallerWidth = 36;

std::string TwoDigit(int n) { return (n < 10 ? "0" : "") + Digits(n); }

// A caller's text in the table: every control byte a picture, none acting.
std::string Shown(const std::string& text, ScreenView view) {
  std::string quiet = text;
  // Replaced before ViewGlyphs sees them, so that a caller's text cannot break its row or move the
  // cursor.
  for (char& c : quiet)
    if (c == '\r' || c == '\n' || c == '\b' || c == '\a') c = '?';
  return ViewGlyphs(quiet, view);
}

}  // namespace

NodeRow LookAtNode(const DosPaths& paths, const std::string& folder) {
  NodeRow row;
  row.folder = folder;
  const std::string dir = WithBackslash(folder);
  row.holder = NodeLock::Holder(paths, dir);
  // A free node keeps a default status, so a record left in the folder is not shown as a call.
  if (!row.holder) return row;
  try {
    const std::string path = dir + NodeStatusRecord::kFileName;
    if (DosFileExists(paths, path))
      row.status = NodeStatusRecord::Decode(DosFile(paths, path, OpenMode::Input).ReadAt(0, NodeStatusRecord::kSize));
  } catch (const RuntimeError&) {
    // A record that cannot be read leaves the row with the lock's word.
  }
  return row;
}

std::string DoingText(const NodeStatusRecord& status) {
  std::string text(CallStateName(status.State));
  if (status.State != CallState::Transfer || status.File.empty()) return text;
  text = status.Direction == 'R' ? "receiving " : "sending ";
  text += status.File + ", " + Digits(status.Bytes);
  // A negative total drops the "of" part; a total of 0 is still printed.
  if (status.Total >= 0) text += " of " + Digits(status.Total);
  text += " bytes";
  // Rounded to the nearest KB: 1535 gives 1, 1536 gives 2.
  if (status.Rate > 0) text += ", " + Digits((status.Rate + 512) / 1024) + " KB/s";
  return text;
}

std::string NodeTable(const std::vector<NodeRow>& rows, ScreenView view) {
  std::string out = Fixed("NODE", kFolderWidth) + " " + Fixed("CALL", 4) + "  " + Fixed("PROCESS", 8) +
                    Fixed("CALLER", kCallerWidth) + " " + Fixed("SINCE", 5) + "  DOING\n";
  for (const NodeRow& row : rows) {
    std::string line = Fixed(row.folder, kFolderWidth) + " ";
    if (!row.holder) {
      out += line + "free\n";
      continue;
    }
    line += "busy  " + Fixed(*row.holder > 0 ? Digits(*row.holder) : "?", 8);
    const NodeStatusRecord& s = row.status;
    const std::string caller = s.Caller.empty() ? "" : s.Caller + (s.Place.empty() ? "" : " from " + s.Place);
    // Padded and cut while one byte is one character; a glyph may take several bytes, and a later
    // cut could split it.
    line += Shown(Fixed(caller, kCallerWidth), view) + " ";
    line += (s.Caller.empty() ? std::string(5, ' ') : TwoDigit(s.Since.hour) + ":" + TwoDigit(s.Since.minute)) + "  ";
    out += line + Shown(DoingText(s), view) + "\n";
  }
  return out;
}

}  // namespace kx
