// The folders are layers: each includes only what lies below it. Host
// headers are refused by the build itself; this keeps the other layers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace kx {
namespace {

namespace fs = std::filesystem;

struct Layer {
  std::string folder;                  // below the source root
  std::vector<std::string> forbidden;  // include prefixes it may not use
};

TEST(Layers, EveryIncludePointsDown) {
  const std::vector<Layer> layers = {
      {"platform", {"hostdata/", "door/", "rejlist/", "bimodem/", "sample/"}},
      {"hostdata", {"door/", "rejlist/", "bimodem/", "sample/", "platform/host/"}},
      {"door/session", {"door/terminal/", "door/transfer/", "door/call.h"}},
      {"door/terminal", {"door/transfer/", "door/call.h"}},
      {"door/transfer", {"door/call.h"}},
      {"rejlist", {"door/", "bimodem/"}},
      {"bimodem", {"door/", "rejlist/"}},
  };
  const std::regex include("^#include \"([^\"]+)\"");
  for (const Layer& layer : layers) {
    for (const auto& entry : fs::recursive_directory_iterator(fs::path(KESTRIX_SOURCE_DIR) / layer.folder)) {
      const std::string name = entry.path().filename().string();
      if (!entry.is_regular_file() || name == "main.cpp") continue;
      std::ifstream in(entry.path());
      for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (!std::regex_search(line, m, include)) continue;
        for (const std::string& prefix : layer.forbidden)
          EXPECT_FALSE(m[1].str().starts_with(prefix)) << entry.path() << " includes " << m[1];
      }
    }
  }
}

}  // namespace
}  // namespace kx
