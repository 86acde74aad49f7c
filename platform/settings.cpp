/*
 * Holds the table of settings and reads their values from the environment. Both readers go through
 * Find, so a name needs a row before it can be read, and SettingNumber builds on SettingText, so
 * defaults are parsed by the same rules as values that were set.
 */
#include "platform/settings.h"

#include <cstdlib>

#include "platform/runtime_error.h"

namespace kx {

const std::vector<Setting>& AllSettings() {
  // Built on the first call and kept to the end of the run, so references to its rows stay valid.
  // The help text follows the order of the rows and matches programs by whole words, so names in
  // the third column need a comma and a blank between them.
  static const std::vector<Setting> table = {
      {"SBBS", "", "kestrix, tolvex", "the SuperBBS system folder, as a DOS path or a host path; unset or empty: a run-time error"},
      {"DOS_DRIVE_<X>", "", "kestrix, tolvex, bimodem, kestrix-node", "the host folder that stands for DOS drive X:; unset: paths on X: are an error"},
      {"FOSSIL_PORT<n>", "", "kestrix, bimodem",
       "the line of FOSSIL port n: local, fd:N, a device path, listen:HOST:PORT, telnet:HOST:PORT, stdio, telnet-fd:N or telnet-stdio; unset: no driver answers for the port; any other value is a run-time error"},
      {"KESTRIX_VIEW", "auto", "kestrix, tolvex",
       "how the local screen shows code page 437: auto (Unicode on a UTF-8 terminal, else raw bytes), utf8 or raw"},
      {"KESTRIX_DEAD_LINE_SECONDS", "10", "kestrix",
       "seconds that output which cannot leave is held once the carrier is gone, before it is dropped"},
      {"KESTRIX_INACTIVITY_MINUTES", "5", "kestrix",
       "minutes a key wait may pass with no key from either side before the caller counts as gone; 0 turns the limit off"},
      {"KESTRIX_TYPE_AHEAD", "keep", "kestrix",
       "what the file-name and description entries do with keys that arrive together: keep (each is a key of its own, so pasted text and whole lines arrive whole) or discard (only the first of them counts)"},
      {"BIMODEM_UPLOAD_DIR", "", "bimodem",
       "the DOS folder that accepted uploads are moved into; unset: the first folder of KESTRIX.DIR"},
      {"BIMODEM_STALL_SECONDS", "60", "bimodem",
       "seconds sz or rz may run without progress before it is stopped"},
      {"BIMODEM_UPLOAD_WAIT_SECONDS", "30", "bimodem",
       "seconds the caller has to start sending uploads before the upload phase ends"},
      {"BIMODEM_LOCAL_DOWNLOAD_DIR", "DOWNLOAD", "bimodem",
       "local sessions: the DOS folder that requested files are copied into (created when missing)"},
      {"BIMODEM_LOCAL_UPLOAD_DIR", "", "bimodem",
       "local sessions: the DOS folder whose files are taken as uploads; unset: no uploads"},
      {"BIMODEM_SZ", "sz", "bimodem", "the ZMODEM sender: a host path, or a name looked up on PATH"},
      {"BIMODEM_RZ", "rz", "bimodem", "the ZMODEM receiver: a host path, or a name looked up on PATH"},
      {"BIMODEM_CONFINEMENT", "auto", "bimodem",
       "whether the kernel confines sz to the areas it sends from and rz to its private folder (Landlock): auto (where the kernel can; where it cannot, they run unconfined, and the console and SYSTEM.LOG say so once per call), required (no transfer without it: the caller is told, and every file is logged as not sent) or off (never; the console and SYSTEM.LOG say so once per call)"},
  };
  return table;
}

// The match is exact: a family row such as "FOSSIL_PORT<n>" is found under that text only, and
// "FOSSIL_PORT1" throws.
static const Setting& Find(std::string_view name) {
  for (const auto& s : AllSettings())
    if (s.name == name) return s;
  throw RuntimeError("no such setting", std::string(name));
}

std::string SettingText(const Environment& env, std::string_view name) {
  const Setting& s = Find(name);
  auto v = env.Get(std::string(name));
  // An empty value falls back to the default, so KESTRIX_VIEW set to nothing reads as "auto".
  if (v && !v->empty()) return *v;
  return std::string(s.default_value);
}

long SettingNumber(const Environment& env, std::string_view name) {
  std::string text = SettingText(env, name);
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  // strtol stops at the first character it cannot use, so "10x" leaves `end` at the x and is
  // refused. An empty text would leave `end` at the terminator and pass as 0, hence the separate
  // test. A sign is accepted and no range is checked, so limits are up to the code that uses the
  // number.
  if (text.empty() || *end != '\0') throw RuntimeError("setting " + std::string(name) + " is not a whole number", text);
  return v;
}

}  // namespace kx
