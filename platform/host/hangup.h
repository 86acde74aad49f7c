// SIGINT, SIGTERM and SIGHUP end a call the way a lost carrier does: the
// handler notes the request, which every line's status then reports as no
// carrier, and puts the registered terminals back into their own mode at
// once, so that the sysop's terminal is never left raw. A second signal of
// the same kind takes its default action.
#pragma once

#include <termios.h>

#include "platform/host/host_layer.h"

namespace kx {

// Installs the handlers once per process; a signal the process ignores
// stays ignored.
void InstallHangUpHandlers();
bool HangUpRequested();
// Readable once a hang-up signal came since the last drain, for waits to
// poll beside their line and keyboard; -1 before the handlers are installed.
int HangUpWakeFd();
void DrainHangUpWake();

// A terminal the handler restores to `mode`; returns a slot for the
// release, or -1 when every slot is taken.
int RegisterTerminalRestore(int fd, const termios& mode);
void UnregisterTerminalRestore(int slot);

}  // namespace kx
