// Key input from both sides: the three polling steps every key loop is made
// of, the echo and editing of an accepted key, and the press-any-key wait.
//
// Key loops, and the idle limit every one of them keeps:
//
//   for (;;) {
//     ...the steps of the pass, in their order, ending with
//     if (CallerGone(ctx))
//       ...what the loop does on a lost carrier (KeyCode 13, the choice 4...);
//     if (...the loop is done) break;
//     IdleWait(ctx);
//   }
//
// CallerGone is called once per pass: InactivityExpired right after
// CheckCarrier, its true handled exactly like a lost carrier. The idle
// clock restarts at every key and at every line sent: PollRemoteKey notes a
// waiting remote byte, PollLocalKey a local key and SendLine each line (so a
// wait's clock starts at its prompt); a loop that reads the local keyboard
// itself (the menu) calls NoteKeyActivity when that read gives a key.
#pragma once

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
// the carrier is lost or the idle limit reached (NoKey cleared).
void WaitAnyKey(SessionContext& ctx);

// CheckCarrier, and while the carrier is there InactivityExpired: true when
// either finds the caller gone.
bool CallerGone(SessionContext& ctx);

// A key came, or a line went out: the idle clock starts again.
void NoteKeyActivity(SessionContext& ctx);
// True once no key has come for longer than KESTRIX_INACTIVITY_MINUTES
// (0 turns the limit off). The first time, one line on the local console
// says why; from then on it stays true for the rest of the call, and
// CarrierFlag reads 0 after every call that returns true, as after a loss.
bool InactivityExpired(SessionContext& ctx);

}  // namespace kx
