// The few host file calls of a transfer program's line: opening a device
// line, and telling what kind of file a line's descriptor is.
#pragma once

#include <string>

#include "platform/host/host_layer.h"

namespace kx {

// A terminal device opened for reading and writing, without waiting for
// carrier and without becoming our controlling terminal; -1 on failure.
int OpenLineDevice(const std::string& path);

bool IsSocket(int fd);
// The slave side of a pseudo-terminal, of either kind Linux has.
bool IsPseudoTerminal(int fd);

}  // namespace kx
