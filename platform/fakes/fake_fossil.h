// A scripted FOSSIL driver for tests: received bytes, carrier drop at a
// chosen request, a limit on the bytes a block write accepts, an output
// buffer that drains late or never, replies triggered by what the door sends,
// and a record of every request and every byte sent.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/fossil.h"

namespace kx {

struct RecordedRequest {
  std::uint8_t function;
  std::int16_t port;
  std::uint8_t byte;
  std::string block;
};

class FakeFossil : public FossilDriver {
 public:
  // Driver presence and revision.
  bool answers_init = true;       // function 1Ch answers 1954h
  bool answers_init_port = true;  // function 04h answers 1954h
  std::uint8_t revision = 5;

  // The line.
  std::deque<std::uint8_t> received;  // bytes waiting for the door
  bool carrier = true;
  long drop_carrier_at_request = -1;  // carrier lost from this request on (0-based)
  long stop_at_request = -1;          // the sysop ends the call from this request on
  std::size_t max_accept = SIZE_MAX;  // bytes one block write accepts
  long output_empty_after = 0;        // status requests before the buffer reads empty; -1: never

  // Replies: when the bytes sent to the caller since the last reply contain
  // `when_sent`, `reply` is queued as received bytes.
  void ReplyWhenSent(std::string when_sent, std::string reply);
  void Receive(std::string_view bytes);

  // The record.
  std::vector<RecordedRequest> requests;
  std::string sent;        // every byte that reached the caller, in order
  std::string local_echo;  // bytes of function 13h
  long waits = 0;
  std::vector<int> wait_timeouts;  // the timeout of every wait, in order
  long max_waits = 200000;  // a door that waits longer is stuck: the fake throws

  // Requests of one function, in order.
  std::vector<RecordedRequest> RequestsOf(std::uint8_t function) const;

  FossilAnswer Call(const FossilRequest& request) override;
  void Wait(std::int16_t port, int keyboard_fd, int timeout_ms) override;
  ChildLine LendLine(std::int16_t port) override;
  void ReturnLine(std::int16_t port) override;
  bool StopRequested() override { return stop_at_request >= 0 && static_cast<long>(requests.size()) >= stop_at_request; }

  long lent = 0;
  long returned = 0;

 private:
  bool HasCarrier() const;
  void CheckReplies();

  struct Reply {
    std::string when_sent;
    std::string reply;
  };
  std::deque<Reply> replies_;
  std::size_t reply_scan_from_ = 0;
  long status_requests_ = 0;
};

}  // namespace kx
