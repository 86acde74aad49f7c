/*
 * Plays back a scripted serial line: a test sets the public fields and the replies, the door makes
 * requests through Call, and the test then reads the record. Call logs the request before it
 * answers, and the carrier check counts on that. Bytes the door sends may release scripted replies
 * into the receive queue, which later peeks and reads see.
 */
#include "platform/fakes/fake_fossil.h"

#include <stdexcept>

namespace kx {

void FakeFossil::ReplyWhenSent(std::string when_sent, std::string reply) {
  replies_.push_back({std::move(when_sent), std::move(reply)});
  CheckReplies();
}

void FakeFossil::Receive(std::string_view bytes) {
  for (char c : bytes) received.push_back(static_cast<std::uint8_t>(c));
}

std::vector<RecordedRequest> FakeFossil::RequestsOf(std::uint8_t function) const {
  std::vector<RecordedRequest> out;
  for (const auto& r : requests)
    if (r.function == function) out.push_back(r);
  return out;
}

// Call has already logged the current request here, so with a drop at 2 the third request sees
// size 3 > 2 and is the first without carrier.
bool FakeFossil::HasCarrier() const {
  if (drop_carrier_at_request >= 0 && static_cast<long>(requests.size()) > drop_carrier_at_request) return false;
  return carrier;
}

void FakeFossil::CheckReplies() {
  // One write can complete several triggers, hence the loop. Only the front reply is looked for,
  // and the scan resumes behind its match, so replies fire in script order and no sent byte counts
  // twice.
  while (!replies_.empty()) {
    auto at = sent.find(replies_.front().when_sent, reply_scan_from_);
    if (at == std::string::npos) return;
    reply_scan_from_ = at + replies_.front().when_sent.size();
    Receive(replies_.front().reply);
    replies_.pop_front();
  }
}

FossilAnswer FakeFossil::Call(const FossilRequest& request) {
  requests.push_back({request.function, request.port, request.byte, std::string(request.block)});
  FossilAnswer answer;
  switch (request.function) {
    case fossil::kInit:
      if (answers_init) {
        answer.ax = fossil::kSignature;
        answer.bx = static_cast<std::uint16_t>(revision << 8);
      }
      break;
    case fossil::kInitPort:
      if (answers_init_port) answer.ax = fossil::kSignature;
      break;
    case fossil::kStatus: {
      ++status_requests_;
      if (HasCarrier()) answer.ax |= fossil::kCarrierDetect;
      // With the default 0 the first status request already reads empty (1 > 0); with 2 the third
      // does.
      bool empty = output_empty_after >= 0 && status_requests_ > output_empty_after;
      if (empty) answer.ax |= fossil::kOutputEmpty;
      break;
    }
    case fossil::kPurgeInput:
      received.clear();
      break;
    case fossil::kTransmitNoWait:
      sent.push_back(static_cast<char>(request.byte));
      CheckReplies();
      break;
    case fossil::kPeek:
      // Peek leaves the byte in the queue; the receive case below takes it.
      answer.ax = received.empty() ? fossil::kNothingWaiting : received.front();
      break;
    case fossil::kReceive:
      answer.ax = received.empty() ? fossil::kNothingWaiting : received.front();
      if (!received.empty()) received.pop_front();
      break;
    case fossil::kLocalAnsiWrite:
      local_echo.push_back(static_cast<char>(request.byte));
      break;
    case fossil::kWriteBlock: {
      std::size_t n = request.block.size() < max_accept ? request.block.size() : max_accept;
      sent.append(request.block.substr(0, n));
      answer.ax = static_cast<std::uint16_t>(n);
      CheckReplies();
      break;
    }
    default:
      break;
  }
  return answer;
}

void FakeFossil::Wait(std::int16_t, int, int timeout_ms) {
  wait_timeouts.push_back(timeout_ms);
  if (++waits > max_waits) throw std::runtime_error("fake line: the door waited without end");
}

ChildLine FakeFossil::LendLine(std::int16_t) {
  ++lent;
  return {"fake", {}};
}

void FakeFossil::ReturnLine(std::int16_t) { ++returned; }

}  // namespace kx
