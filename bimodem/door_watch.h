// The door that started this program. When it dies the kernel sends us a
// hang-up (SIGTERM when hang-ups are ignored), and so does a sysop's
// interrupt or termination: the session then stops its sz or rz, logs what
// was done and ends, instead of leaving a transfer running on the line for
// nobody.
#pragma once

namespace kx::bimodem {

// Once, at the start of the process.
void WatchTheDoor();
// A hang-up came, or the door was gone before the watch began.
bool DoorGone();
// The sysop's stop (SIGTERM or SIGINT) came while the door is there: the
// caller is still on the line, to be told why the call ends.
bool StoppedWithTheCallerThere();
// Readable once the door is gone, for waits to poll beside their own
// descriptors; -1 when nothing watches.
int DoorGoneFd();

}  // namespace kx::bimodem
