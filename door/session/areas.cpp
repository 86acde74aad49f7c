/*
 * Picks the download areas the caller may see and records each one twice, as a path in the area
 * list file and as a name in the context. ScanAreas reads records until the end mark and tests
 * them in one of two ways. With "/A" the path prefix alone decides, and security and flags are not
 * consulted; otherwise AreaAccessible does.
 */
#include "door/session/areas.h"

#include "door/session/command_tail.h"
#include "platform/runtime_error.h"
#include "platform/text.h"

namespace kx {

namespace {

// The start of the whole 79-character path area, whatever its length byte
// says, against the prefix; a prefix longer than the area never matches.
bool PathStartsWith(const FileAreaRecord& area, const std::string& prefix) {
  // The prefix comes from the upper-cased tail, so only the area's side needs folding.
  return UpperAscii(area.PathArea().substr(0, prefix.size())) == prefix;
}

}  // namespace

std::string AreaPrefix(const SessionContext& ctx) {
  const std::string prefix = TrimRight(GETPARM(ctx, "/A"));
  const std::string tail = CommandTail(ctx.platform.command_tail);
  // Relies on "/A" being present; callers check HasSwitch first.
  const std::size_t start = tail.find("/A") + 2;
  const std::size_t next = tail.find('/', start);
  const bool cut = next != std::string::npos && next > start;
  const bool drive_alone = prefix.size() == 2 && prefix[1] == ':';
  // "/A /T" gives start 2 and next 3, so the prefix is blank yet cut, and this throws.
  if (drive_alone || (cut && prefix.empty()))
    throw RuntimeError("switch /A: \"" + prefix + "\" names no folder (a \"/\" in the prefix ends it; write the " +
                       "folder with \"\\\")");
  return prefix;
}

void ScanAreas(SessionContext& ctx, AreaFile& areas, DosFile& area_list) {
  const bool by_prefix = HasSwitch(ctx, "/A");
  const std::string prefix = by_prefix ? AreaPrefix(ctx) : std::string();
  for (;;) {
    bool at_end = false;
    FileAreaRecord area = ReadNextArea(areas, at_end);
    if (by_prefix) {
      if (!at_end && PathStartsWith(area, prefix)) AddArea(ctx, area, area_list);
    } else if (AreaAccessible(ctx, area, at_end)) {
      AddArea(ctx, area, area_list);
    }
    if (at_end) return;
  }
}

bool AreaAccessible(const SessionContext& ctx, const FileAreaRecord& area, bool at_end) {
  if (ctx.CallerSecurity < area.Security() || at_end) return false;
  if (area.AccessByte() > ctx.ExitInfo.AccessByte()) return false;
  const auto needed = area.Flags();
  // Every needed bit must be held: needed 5 with caller 4 leaves 4, so the area is refused.
  // CallerFlags counts from 1, needed from 0.
  for (std::size_t k = 1; k <= 4; ++k)
    if ((needed[k - 1] & ctx.CallerFlags[k]) != needed[k - 1]) return false;
  return true;
}

void AddArea(SessionContext& ctx, const FileAreaRecord& area, DosFile& area_list) {
  // Path and name are added together, so both lists keep the same order.
  area_list.WriteLine(area.Path());
  ctx.AreaNames.push_back(area.Name());
}

}  // namespace kx
