/*
 * Sends a text to the console first and then to the log, so a failing log cannot lose it.
 */
#include "bimodem/system_log.h"

#include "bimodem/notes.h"
#include "hostdata/system_log.h"
#include "platform/files.h"
#include "platform/host/clock.h"
#include "platform/runtime_error.h"

namespace kx::bimodem {

void NoteInSystemLog(const DosPaths& paths, const std::string& sbbs_folder, const std::string& text) {
  Note(text);
  try {
    // The folder is joined as it stands, so it must end in a backslash.
    DosFile log(paths, sbbs_folder + "SYSTEM.LOG", OpenMode::Append);
    log.Write(SystemLogLine(MakeHostClock()->Now(), "bimodem: " + text));
  } catch (const RuntimeError& e) {
    Note(std::string("not in SYSTEM.LOG: ") + e.what());
  }
}

}  // namespace kx::bimodem
