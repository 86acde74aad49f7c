// The relay that lets a child program use a telnet caller's line as a
// plain byte line.
#pragma once

#include <memory>
#include <string>

#include "platform/host/host_layer.h"
#include "platform/telnet_filter.h"

namespace kx {

// Copies bytes between a telnet caller and a plain socket pair end that a
// child program uses, with the telnet rules applied, until stopped.
class TelnetRelay {
 public:
  TelnetRelay(int telnet_fd, TelnetFilter& filter, std::string to_caller);
  ~TelnetRelay();
  TelnetRelay(const TelnetRelay&) = delete;
  TelnetRelay& operator=(const TelnetRelay&) = delete;

  int ChildFd() const { return child_fd_; }
  struct Rest {
    std::string to_caller;  // escaped bytes not yet sent
    bool caller_gone = false;
  };
  // Ends the relay and takes what the child left for the caller.
  Rest Stop();

 private:
  struct Shared;
  std::unique_ptr<Shared> shared_;
  int child_fd_ = -1;
};

}  // namespace kx
