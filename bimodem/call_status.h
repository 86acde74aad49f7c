// The node's status record (KESTRIX.STA, which the door keeps for the
// sysop's table of who is on) brought up to date with the file in
// transfer: its name, bytes, size and rate, at most four times a second and
// at each file's start and end. Nothing when the door keeps no record; a
// record that cannot be written is given up, never the transfer.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "hostdata/node_status.h"
#include "platform/dos_path.h"
#include "platform/files.h"

namespace kx::bimodem {

class CallStatus {
 public:
  CallStatus(const DosPaths& paths, const std::string& sbbs_dir);

  // `direction`: 'S' sending to the caller, 'R' receiving; `total` below 0:
  // not known.
  void Start(const std::string& name, long long total, char direction);
  void Update(long long bytes, long long total);
  void End(long long bytes);

 private:
  using Clock = std::chrono::steady_clock;
  void Write(bool at_once);

  std::optional<DosFile> file_;
  NodeStatusRecord record_;
  Clock::time_point started_{};
  Clock::time_point written_{};
};

}  // namespace kx::bimodem
