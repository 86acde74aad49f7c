// A small SuperBBS tree for trying the programs: the host files, file areas
// with real files and their FILES.BBS lists, help texts and BIMODEM.
#pragma once

#include <string>

#include "platform/file_system.h"

namespace kx {

struct SampleOptions {
  std::string root;           // host folder that stands for drive C:
  std::string bimodem;        // host path from the root of the transfer program to link as BIMODEM
  std::string help_dir;       // host folder holding KSTRXHLP.ANS and KSTRXHLP.ASC
  unsigned short speed = 38400;
  // With nodes, SBBS\NODE1 ... SBBS\NODE<n> are the SuperBBS folders of as
  // many nodes, each with a caller of its own; the areas, CONFIG.BBS,
  // FLSEARCH.BBS, SYSTEM.LOG and KESTRIX.REJ are the main folder's, linked.
  int nodes = 0;
};

// Writes the tree in `files`. The root must not exist yet, or be an empty
// folder; the folders on the way to it are made.
void MakeSampleBbs(FileSystem& files, const SampleOptions& options);

}  // namespace kx
