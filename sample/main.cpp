// kestrix-sample [--nodes N] FOLDER: writes a sample SuperBBS tree into a new
// folder, with N node folders when asked.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/program_main.h"
#include "sample/sample_bbs.h"

int main(int argc, char** argv) {
  kx::SampleOptions options;
  int at = 1;
  if (argc == 4 && std::string(argv[1]) == "--nodes") {
    const std::string n = argv[2];
    if (n.empty() || n.size() > 3 || n.find_first_not_of("0123456789") != std::string::npos || std::stoi(n) < 1) {
      std::fprintf(stderr, "kestrix-sample: --nodes takes a number from 1 to 999\n");
      return 2;
    }
    options.nodes = std::stoi(n);
    at = 3;
  }
  if (argc != at + 1) {
    std::fprintf(stderr, "usage: kestrix-sample [--nodes N] FOLDER\n");
    return 2;
  }
  return kx::RunProgram("kestrix-sample", [&] {
    const std::filesystem::path self = std::filesystem::canonical("/proc/self/exe").parent_path();
    options.root = argv[at];
    options.bimodem = (self / "bimodem").string();
    options.help_dir = KESTRIX_HELP_DIR;
    kx::MakeSampleBbs(options);
    std::printf("Sample BBS written to %s", argv[at]);
    if (options.nodes > 0) std::printf(", with node folders SBBS/NODE1 to SBBS/NODE%d", options.nodes);
    std::printf("\n");
    return 0;
  });
}
