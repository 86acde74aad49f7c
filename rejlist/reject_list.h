// Tolvex: writes the folder of every file area of FLSEARCH.BBS into the
// reject list KESTRIX.REJ, which the transfer program reads to refuse
// uploads that already stand in some area.
#pragma once

#include <optional>
#include <string>

#include "hostdata/records.h"
#include "platform/dos_path.h"
#include "platform/environment.h"
#include "platform/screen.h"

namespace kx {

// The reject list line of an area: its stored folder without a final "\"
// (a length byte above 79 gives the whole area, whatever it ends in).
// Nothing for an area whose length byte is 0: it has no folder.
std::optional<std::string> RejectLine(const FileAreaRecord& area);

// One whole run: the banner, one screen line per area, the new list. The list
// is written beside KESTRIX.REJ and renamed over it once complete, so a
// reader never finds half a list. Returns the exit status.
int BuildRejectList(const DosPaths& paths, const Environment& env, Screen& screen);

}  // namespace kx
