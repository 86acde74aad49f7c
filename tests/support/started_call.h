// The door's state over a FakePlatform, and a call started on an encoded
// BBS tree, for the tests of everything that follows start-up.
#pragma once

#include <map>
#include <stdexcept>
#include <string>
#include <utility>

#include "door/call.h"
#include "door/session_context.h"
#include "tests/support/bbs_tree.h"
#include "tests/support/fake_platform.h"
#include "tests/support/drive.h"

namespace kx::test {

// The call's state before start-up.
template <class Fossil = FakeFossil, class DriveType = MemoryDrive>
struct BasicFakeCall : BasicFakePlatform<Fossil, DriveType> {
  using BasicFakePlatform<Fossil, DriveType>::BasicFakePlatform;
  SessionContext ctx{this->platform};
};
using FakeCall = BasicFakeCall<>;

// The tree written on drive C: (wherever `env` maps it) and start-up run on
// it; what start-up sent, showed and asked of the driver is then cleared,
// so a test sees only what follows.
template <class Fossil = FakeFossil, class DriveType = MemoryDrive>
struct BasicStartedCall : BasicFakeCall<Fossil, DriveType> {
  explicit BasicStartedCall(const BbsTree& tree = BbsTree(), std::map<std::string, std::string> env = {},
                            std::string tail = {})
      : BasicFakeCall<Fossil, DriveType>(std::move(env), std::move(tail)) {
    tree.WriteTo(this->drive);
    if (!StartUp(this->ctx)) throw std::runtime_error("start-up found no driver");
    this->fossil.requests.clear();
    this->fossil.sent.clear();
    this->fossil.local_echo.clear();
    this->fossil.waits = 0;
    this->screen.out.clear();
  }

  // SYSTEM.LOG as it stands, empty when missing.
  std::string SystemLog() const {
    return this->drive.Exists("SBBS/SYSTEM.LOG") ? this->drive.Read("SBBS/SYSTEM.LOG") : "";
  }
};
using StartedCall = BasicStartedCall<>;

}  // namespace kx::test
