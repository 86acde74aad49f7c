/*
 * Answers the usual command-line options first; otherwise builds the environment, DOS paths and
 * screen inside the function handed to RunProgram, so they live for that one run, and returns the
 * list builder's exit status.
 */
#include "platform/dos_path.h"
#include "platform/environment.h"
#include "platform/host/host.h"
#include "platform/program_main.h"
#include "rejlist/reject_list.h"

namespace {

constexpr kx::ProgramDescription kTolvex{"tolvex", "",
                                         "write the reject list of every file area of a SuperBBS system"};

}  // namespace

int main(int argc, char** argv) {
  if (auto status = kx::AnswerUsualOption(kTolvex, argc, argv)) return *status;
  return kx::RunProgram("tolvex", [] {
    kx::Environment env = kx::Environment::FromProcess();
    kx::DosPaths paths(env, kx::HostFileSystem());
    auto screen = kx::MakeHostScreen(env);
    return kx::BuildRejectList(paths, env, *screen);
  });
}
