// The sysop's table of who is on: one line per node folder, free or busy,
// the door's process, the caller, since when, and what the call is doing.
// Busy or free is the node lock's word, never the status record's alone.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "hostdata/node_status.h"
#include "platform/dos_path.h"
#include "platform/screen_view.h"

namespace kx {

struct NodeRow {
  std::string folder;           // as the sysop named it
  std::optional<pid_t> holder;  // the door's process; nothing when the node is free
  NodeStatusRecord status;      // only read for a busy node
};

// The node's lock, and its status record while the lock is held.
NodeRow LookAtNode(const DosPaths& paths, const std::string& folder);
// The table, its caller texts shown as the console shows a caller's text.
std::string NodeTable(const std::vector<NodeRow>& rows, ScreenView view);
// "sending TOOLS.ZIP, 1234 of 20971520 bytes, 1250 KB/s": what the call does.
std::string DoingText(const NodeStatusRecord& status);

}  // namespace kx
