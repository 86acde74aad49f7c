// Menu choice 3: the area listing and the download requests of KESTRIX.PTH.
#pragma once

#include <cstddef>
#include <string>

#include "door/session/session_context.h"

namespace kx {

// One request of KESTRIX.PTH: blank-padded text fields, none NUL-ended.
struct PathFileRecord {
  static constexpr std::size_t kSize = 248;
  static constexpr std::size_t kCode = 0;       // "U"
  static constexpr std::size_t kName = 8;       // the normalised name
  static constexpr std::size_t kNameSize = 80;
  static constexpr std::size_t kComment = 168;  // "File transferred by Kestrix " and the version
  static constexpr std::size_t kCommentSize = 80;
  static std::string Encode(const std::string& name, const std::string& version_text);
};

void EnterRequests(SessionContext& ctx);
void NormaliseRequestName(SessionContext& ctx, std::string& request);
// A name the transfer program may look up inside the areas: no drive or
// folder part, no "..", no control byte.
bool RequestNameAcceptable(const std::string& name);

}  // namespace kx
