// The download areas the caller may use.
#pragma once

#include "door/session_context.h"
#include "hostdata/host_files.h"

namespace kx {

// Reads every record of FLSEARCH.BBS, writes the usable areas' paths to
// KESTRIX.DIR and keeps their names.
void ScanAreas(SessionContext& ctx, AreaFile& areas, DosFile& area_list);
// The path prefix of "/A", its trailing blanks removed. A prefix that is a
// drive alone, or that the "/" after it cut to nothing ("/A C:/FILES" gives
// "C:"), would open a whole drive or every area whatever the caller's
// rights: a run-time error naming the switch.
std::string AreaPrefix(const SessionContext& ctx);
bool AreaAccessible(const SessionContext& ctx, const FileAreaRecord& area, bool at_end);
void AddArea(SessionContext& ctx, const FileAreaRecord& area, DosFile& area_list);

}  // namespace kx
