// What sz and rz report on standard error, read as events. Their progress
// lines are separated by CR, other messages by LF:
//   "Sending: NAME", "Receiving: NAME"           a file starts
//   "Bytes Sent: N/ T ...", "Bytes received: N/ T ..."   N of T bytes so far
//   "Bytes Sent: N   BPS:..." (no "/")           sz finished a file of N bytes
//   "file exists, skipped: NAME"                 rz passed over a file it has
//   "... skipped ..."                            the other side refused it
//   "Security Violation"                         rz refused the name and ends
//   "file close error: REASON"                   rz could not write the file
//                                                out (a full disk), deleted it
//                                                and ends
//   "Transfer complete"                          the closing exchange is over
//   "... zgethdr: ZFIN ...ackbibi:"              rz, told -vvv, has the sender's
//                                                end and waits for its "OO"
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kx::bimodem {

enum class ProgressKind { FileStart, Bytes, FileEnd, Skipped, Refused, WriteFailed, SessionEnd, Closing };

struct ProgressEvent {
  ProgressKind kind = ProgressKind::Bytes;
  std::string name;      // FileStart; Skipped when the line names it; WriteFailed: the reason
  long long bytes = 0;   // Bytes, FileEnd
  long long total = -1;  // Bytes: the size the sender announced
};

class ProgressParser {
 public:
  // The events of every line completed by `chunk`.
  std::vector<ProgressEvent> Feed(std::string_view chunk);
  // The events of a last line that had no line end.
  std::vector<ProgressEvent> Finish();

 private:
  void Line(std::string_view line, std::vector<ProgressEvent>& out) const;
  std::string pending_;
};

}  // namespace kx::bimodem
