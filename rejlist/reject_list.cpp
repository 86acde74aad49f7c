/*
 * Turns the file area records into a text list with one folder a line. BuildRejectList draws the
 * banner and reads the areas one by one; RejectLine decides whether an area gives a line or is
 * skipped, and the screen tells which. Lines go to the temporary name until the input ends.
 */
#include "rejlist/reject_list.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "hostdata/host_files.h"
#include "platform/files.h"
#include "platform/runtime_error.h"

namespace kx {

namespace {

constexpr std::string_view kTitle = "SuperBBS - Tolvex v0.01";
constexpr std::string_view kCredit = "  lists each file area folder so no upload comes in twice";
// 23 characters of title and 57 of credit: lengthening one means shortening the other.
static_assert(kTitle.size() + kCredit.size() == 80, "the banner fills one 80-column line");

constexpr std::string_view kPurpose = "Creates a reject-file for BiModem and Kestrix to prevent duplicate uploads";
constexpr char kMark = '\xfe';
constexpr char kRule = '\xc4';

constexpr const char* kListName = "KESTRIX.REJ";
constexpr const char* kNewListName = "KESTRIX.RJ$";

void ScreenLine(Screen& screen, std::string_view text) {
  screen.Write(text);
  screen.Write("\r\n");
}

}  // namespace

std::optional<std::string> RejectLine(const FileAreaRecord& area) {
  std::size_t length = area.PathLength();
  if (length == 0) return std::nullopt;
  if (length > FileAreaRecord::kPathArea) return area.PathArea();
  std::string path = area.Path();
  // One backslash at most goes: "C:\GAMES\" becomes "C:\GAMES".
  if (path.back() == '\\') path.pop_back();
  return path;
}

int BuildRejectList(const DosPaths& paths, const Environment& env, Screen& screen) {
  screen.SetColour(11, 0);
  ScreenLine(screen, "");
  ScreenLine(screen, std::string(kTitle) + std::string(kCredit));
  screen.SetColour(14);
  ScreenLine(screen, kPurpose);
  screen.SetColour(2);
  ScreenLine(screen, std::string(79, kRule));
  screen.SetColour(7);

  const std::string dir = FindSbbsDir(env);
  AreaFile areas = OpenAreaFile(paths, dir);
  DosFile list(paths, dir + kNewListName, OpenMode::Output);

  for (;;) {
    bool at_end = false;
    FileAreaRecord area = ReadNextArea(areas, at_end);
    // The call that meets the end still returns a record, so the flag is tested before the record
    // is used.
    if (at_end) break;
    if (auto line = RejectLine(area)) {
      list.WriteLine(*line);
      ScreenLine(screen, std::string(1, kMark) + " Entry for Area " + area.Name() + " has been written");
    } else {
      ScreenLine(screen, std::string(1, kMark) + " Area " + area.Name() + " has no folder and was skipped");
    }
  }

  // Sync and Close stand before the rename so that the old list is replaced only after both
  // return; an exception earlier leaves it in place.
  list.Sync();
  list.Close();
  areas.file.Close();
  RenameDosFile(paths, dir + kNewListName, dir + kListName);
  return 0;
}

}  // namespace kx
