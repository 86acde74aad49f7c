// kestrix-sample FOLDER: writes a sample SuperBBS tree into a new folder.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/program_main.h"
#include "sample/sample_bbs.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kestrix-sample FOLDER\n");
    return 2;
  }
  return kx::RunProgram("kestrix-sample", [&] {
    const std::filesystem::path self = std::filesystem::canonical("/proc/self/exe").parent_path();
    kx::SampleOptions options;
    options.root = argv[1];
    options.bimodem = (self / "bimodem").string();
    options.help_dir = KESTRIX_HELP_DIR;
    kx::MakeSampleBbs(options);
    std::printf("Sample BBS written to %s\n", argv[1]);
    return 0;
  });
}
