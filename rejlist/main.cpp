#include "platform/dos_path.h"
#include "platform/environment.h"
#include "platform/host/host.h"
#include "platform/program_main.h"
#include "rejlist/reject_list.h"

int main() {
  return kx::RunProgram("tolvex", [] {
    kx::Environment env = kx::Environment::FromProcess();
    kx::DosPaths paths(env);
    auto screen = kx::MakeHostScreen(env);
    return kx::BuildRejectList(paths, env, *screen);
  });
}
