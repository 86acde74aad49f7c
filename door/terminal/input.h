// Key input from both sides: the three polling steps every key loop is made
// of, the echo and editing of an accepted key, the line entry of the file
// requests and the upload descriptions, and the press-any-key wait.
//
// Every key loop runs its steps, then CallerGone once per pass (a lost
// carrier or the idle limit: the loop ends as on a lost carrier), then
// sleeps in IdleWait unless a key came in the pass. The idle clock
// (door/terminal/idle.h) starts again at every key and every line sent: a
// wait's clock starts at its prompt. A loop that reads the local keyboard
// itself (the menu) calls NoteActivity when that read gives a key.
#pragma once

#include <cstddef>
#include <string>

#include "door/session_context.h"

namespace kx {

// NoKey = read-ahead AND FF00h, KeyCode = read-ahead AND 00FFh; the byte
// stays in the driver's buffer. The LF or NUL that follows a caller's CR is
// taken first, as part of that Enter.
void PollRemoteKey(SessionContext& ctx);
// Only while NoKey is nonzero: one local key into KeyText; a key sets
// KeyCode to its first byte (0 for an extended key) and clears NoKey.
void PollLocalKey(SessionContext& ctx);
// Only when NoKey is 0: takes the key, echoes the raw byte to the line and
// the local screen, and edits LineBuffer: backspace (or Delete, taken as
// one) drops the last character (nothing on an empty line), CR leaves it,
// every other byte is appended while LineBuffer holds fewer than `limit`
// and is otherwise neither stored nor echoed. A caller's key is taken by
// itself, the bytes behind it left for the next passes (KESTRIX_TYPE_AHEAD
// keep), or with everything behind it (discard); a local key purges the
// remote input only under discard.
void AcceptKey(SessionContext& ctx, std::size_t limit);
// The press-any-key prompt, then passes until a remote byte waits (left in
// the driver's buffer and in KeyCode), a local key is read (consumed), or
// the carrier is lost or the idle limit reached (NoKey cleared). A call
// the sysop has ended (EndedBySysop) is asked nothing.
void WaitAnyKey(SessionContext& ctx);

// CheckCarrier, and while the carrier is there the idle limit of a key
// wait: true when either finds the caller gone.
bool CallerGone(SessionContext& ctx);

// One typed line: the prompt (SendLineShowing, ending in ";" to stay on its
// line), then passes until Enter or the caller's going. `limit` characters
// are kept; keys beyond them are neither stored nor echoed.
struct LineEntry {
  std::string prompt;
  std::size_t limit = 0;
  // The bytes of the prompt that came from the caller or a host file.
  std::size_t shown_from = std::string::npos;
  std::size_t shown_size = 0;
};
// Returns what was typed (LineBuffer); nothing, with no prompt, once the
// sysop has ended the call.
std::string EnterLine(SessionContext& ctx, const LineEntry& entry);

}  // namespace kx
