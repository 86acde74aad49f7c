// A drive in a temporary folder of the host, with the host's file system,
// for in-process tests whose door runs real programs on the tree. Only
// tests that link the host layer use it.
#pragma once

#include "platform/host/file_system.h"
#include "tests/support/temp_dir.h"

namespace kx::test {

class HostDrive : public TempDir {
 public:
  FileSystem& Files() const { return HostFileSystem(); }
};

}  // namespace kx::test
