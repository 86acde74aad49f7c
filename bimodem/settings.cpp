/*
 * Turns the environment's text into one settings struct. The first bad wait or confinement word
 * throws, so the caller gets a whole struct or none. Folders and programs are passed on as text.
 */
#include "bimodem/settings.h"

#include "bimodem/command_line.h"
#include "platform/runtime_error.h"
#include "platform/settings.h"

namespace kx::bimodem {

namespace {

constexpr long long kLongestWait = 24 * 60 * 60;

// Empty text counts as not set, so the caller gets nullopt and never an empty folder name.
std::optional<std::string> Optional(const Environment& env, std::string_view name) {
  std::string value = SettingText(env, name);
  if (value.empty()) return std::nullopt;
  return value;
}

long long Milliseconds(const Environment& env, std::string_view name) {
  const std::string text = SettingText(env, name);
  const auto seconds = ParseWhole(text);
  // Text that does not parse leaves no number, so that test must come before the two that read it.
  if (!seconds || *seconds < 1 || *seconds > kLongestWait)
    throw RuntimeError(std::string(name) + "=" + text + " is not a whole number of seconds from 1 to " +
                       std::to_string(kLongestWait));
  // 60 gives 60000; the limit keeps the product to 86400000 at most.
  return *seconds * 1000;
}

// The words must match exactly, case included: "Auto" throws.
ConfinementSetting Confinement(const Environment& env) {
  const std::string text = SettingText(env, "BIMODEM_CONFINEMENT");
  if (text == "auto") return ConfinementSetting::Auto;
  if (text == "required") return ConfinementSetting::Required;
  if (text == "off") return ConfinementSetting::Off;
  throw RuntimeError("BIMODEM_CONFINEMENT=" + text + " is not auto, required or off");
}

}  // namespace

BimodemSettings ReadBimodemSettings(const Environment& env) {
  BimodemSettings s;
  s.upload_dir = Optional(env, "BIMODEM_UPLOAD_DIR");
  s.stall_ms = Milliseconds(env, "BIMODEM_STALL_SECONDS");
  s.upload_wait_ms = Milliseconds(env, "BIMODEM_UPLOAD_WAIT_SECONDS");
  s.local_download_dir = SettingText(env, "BIMODEM_LOCAL_DOWNLOAD_DIR");
  s.local_upload_dir = Optional(env, "BIMODEM_LOCAL_UPLOAD_DIR");
  s.sz = SettingText(env, "BIMODEM_SZ");
  s.rz = SettingText(env, "BIMODEM_RZ");
  s.confinement = Confinement(env);
  return s;
}

}  // namespace kx::bimodem
