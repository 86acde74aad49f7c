// The stand-in's settings, read once at its start so that a bad value
// stops it before it touches the line.
#pragma once

#include <optional>
#include <string>

#include "bimodem/confinement.h"
#include "platform/environment.h"

namespace kx::bimodem {

struct BimodemSettings {
  std::optional<std::string> upload_dir;  // a DOS folder; none: the first folder of KESTRIX.DIR
  long long stall_ms = 60000;
  long long upload_wait_ms = 30000;  // for the caller's first upload to begin
  std::string local_download_dir;
  std::optional<std::string> local_upload_dir;
  std::string sz;
  std::string rz;
  ConfinementSetting confinement = ConfinementSetting::Auto;
};

// A RuntimeError naming the setting and its value when one cannot be read.
BimodemSettings ReadBimodemSettings(const Environment& env);

}  // namespace kx::bimodem
