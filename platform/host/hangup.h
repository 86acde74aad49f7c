// SIGHUP ends a call the way a lost carrier does: the handler notes it,
// and every line's status then reports no carrier. SIGTERM and SIGINT are
// the sysop's (or the system's) end of the call: noted as a stop, which the
// call's waits see while the caller is still there to be told. Either way
// the handler puts the registered terminals back into their own mode at
// once, so that the sysop's terminal is never left raw. A second signal of
// the same kind takes its default action.
#pragma once

#include <termios.h>

#include "platform/host/host_layer.h"

namespace kx {

// Installs the handlers once per process; a signal the process ignores
// stays ignored.
void InstallHangUpHandlers();
// SIGHUP came.
bool HangUpRequested();
// SIGTERM or SIGINT came.
bool StopRequested();
// Readable once one of the signals came since the last drain, for waits to
// poll beside their line and keyboard; -1 before the handlers are installed.
int HangUpWakeFd();
void DrainHangUpWake();

// A terminal the handler restores to `mode`; returns a slot for the
// release, or -1 when every slot is taken.
int RegisterTerminalRestore(int fd, const termios& mode);
void UnregisterTerminalRestore(int slot);

}  // namespace kx
