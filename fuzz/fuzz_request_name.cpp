// A typed download request: its normal form, and whether a name the door
// accepts can reach anything but a file directly inside an area folder.
#include <cstdint>
#include <filesystem>
#include <string>

#include "door/transfer/requests.h"
#include "hostdata/request_name.h"
#include "fuzz/fuzz_support.h"

namespace {

// The acceptance rule is what keeps requests inside the areas: a name it
// lets through, joined to an area folder, must name an entry of that folder.
void CheckStaysInArea(const kx::fuzz::Door& door, const std::string& name, const std::string& what) {
  // An empty request ends the entry and is never written.
  if (name.empty() || !kx::RequestNameAcceptable(name)) return;
  const std::filesystem::path host = door.paths.ToHost("C:\\AREA\\" + name);
  const std::string file = host.filename().string();
  KX_FUZZ_CHECK(host.parent_path() == std::filesystem::path(kx::fuzz::HostPath("AREA")) && file != "." &&
                    file != "..",
                what + " \"" + name + "\" accepted but maps to " + host.string());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool tree = [] {
    kx::fuzz::ClearScratch();
    kx::fuzz::MakeHostDir("AREA");
    return true;
  }();
  (void)tree;

  const std::string typed(reinterpret_cast<const char*>(data), size);
  kx::fuzz::Door door;
  CheckStaysInArea(door, typed, "typed name");

  std::string request = typed;
  kx::NormaliseRequestName(request);
  kx::EchoRequestName(door.ctx, request);
  KX_FUZZ_CHECK(request.size() <= 12, "normalised request longer than 12");
  KX_FUZZ_CHECK(typed.find('.') != std::string::npos || request.size() <= 8, "name without extension longer than 8");
  for (char c : request) KX_FUZZ_CHECK(!(c >= 'a' && c <= 'z'), "normalised request keeps a lower-case letter");
  CheckStaysInArea(door, request, "normalised request");
  return 0;
}
