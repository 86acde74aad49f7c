// kestrix-sample [--nodes N] FOLDER: writes a sample SuperBBS tree into a new
// folder, with N node folders when asked.
#include <cstdio>
#include <string>

#include "platform/files.h"
#include "platform/host/file_system.h"
#include "platform/program_main.h"
#include "platform/runtime_error.h"
#include "sample/sample_bbs.h"

namespace {

constexpr kx::ProgramDescription kSample{"kestrix-sample", "[--nodes N] FOLDER",
                                         "write a sample SuperBBS board to try Kestrix on"};

// The help texts to copy: installed in share/kestrix beside the program's
// bin folder, or in the sources of a build tree.
std::string HelpFolder(const kx::FileSystem& files, const std::string& own_folder) {
  const std::string installed = own_folder + "../share/kestrix";
  if (kx::IsRegularFile(files, installed + "/KSTRXHLP.ANS")) return installed;
  return KESTRIX_HELP_DIR;
}

}  // namespace

int main(int argc, char** argv) {
  if (auto status = kx::AnswerUsualOption(kSample, argc, argv)) return *status;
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
    kx::FileSystem& files = kx::HostFileSystem();
    const auto self = kx::RealPath(files, "/proc/self/exe");
    if (!self) throw kx::RuntimeError("cannot find this program's own folder");
    options.root = argv[at];
    const std::string own_folder = self->substr(0, self->find_last_of('/') + 1);
    // The transfer program built or installed beside this one.
    options.bimodem = own_folder + "bimodem";
    options.help_dir = HelpFolder(files, own_folder);
    kx::MakeSampleBbs(files, options);
    std::printf("Sample BBS written to %s", argv[at]);
    if (options.nodes > 0) std::printf(", with node folders SBBS/NODE1 to SBBS/NODE%d", options.nodes);
    std::printf("\n");
    return 0;
  });
}
