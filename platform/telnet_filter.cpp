/*
 * Speaks one side of Telnet over a byte stream: strips commands from what arrives, answers option
 * requests and escapes what leaves. Receive runs a state machine whose state outlives the call, so
 * a command may be split between two reads. Answers gather in replies_ until TakeReplies hands
 * them over, so it has to be called after Receive for them to go out.
 */
#include "platform/telnet_filter.h"

namespace kx {

namespace {

constexpr unsigned char kIac = 255;
constexpr unsigned char kDont = 254;
constexpr unsigned char kDo = 253;
constexpr unsigned char kWont = 252;
constexpr unsigned char kWill = 251;
constexpr unsigned char kSb = 250;
constexpr unsigned char kSe = 240;

constexpr unsigned char kBinary = 0;
constexpr unsigned char kEcho = 1;
constexpr unsigned char kSuppressGoAhead = 3;

std::string Command(unsigned char verb, unsigned char option) {
  return {static_cast<char>(kIac), static_cast<char>(verb), static_cast<char>(option)};
}

}  // namespace

std::string TelnetFilter::Greeting() {
  return Command(kWill, kEcho) + Command(kWill, kSuppressGoAhead) + Command(kDo, kBinary) + Command(kWill, kBinary);
}

TelnetFilter::TelnetFilter() {
  // Records what Greeting offers, so the caller's agreement is taken as an answer and not answered
  // again. A change to one needs the same change in the other.
  ours_[kEcho] = ours_[kSuppressGoAhead] = ours_[kBinary] = Said::Yes;
  theirs_[kBinary] = Said::Yes;
}

std::string TelnetFilter::EscapeOutgoing(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    out.push_back(c);
    if (static_cast<unsigned char>(c) == kIac) out.push_back(c);
  }
  return out;
}

std::size_t TelnetFilter::Carried(std::string_view bytes, std::size_t written, bool& split) {
  split = false;
  std::size_t taken = 0;
  for (std::size_t at = 0; taken < bytes.size() && at < written; ++taken) {
    std::size_t width = static_cast<unsigned char>(bytes[taken]) == kIac ? 2 : 1;
    // For the bytes 'A', 255, 'B' the escaped form has 4 bytes; with 2 written, the 255 counts as
    // taken but `split` is true, as its second half is still owed.
    split = at + width > written;
    at += width;
  }
  return taken;
}

std::string TelnetFilter::TakeReplies() {
  std::string r;
  r.swap(replies_);
  return r;
}

// A reply goes out only when the recorded word changes, which keeps two ends from answering each
// other forever: a first WILL 3 gets DO 3, a repeat gets nothing. An option once refused stays
// refused.
void TelnetFilter::Negotiate(unsigned char verb, unsigned char option) {
  auto answer = [&](Said& said, bool accept, unsigned char yes, unsigned char no) {
    said = accept ? Said::Yes : Said::No;
    replies_ += Command(accept ? yes : no, option);
  };
  switch (verb) {
    case kWill:
      if (theirs_[option] == Said::Nothing)
        answer(theirs_[option], option == kBinary || option == kSuppressGoAhead, kDo, kDont);
      if (option == kBinary && theirs_[option] == Said::Yes) caller_binary_ = true;
      break;
    case kWont:
      if (option == kBinary) caller_binary_ = false;
      if (theirs_[option] == Said::Yes) answer(theirs_[option], false, kDo, kDont);
      break;
    case kDo:
      if (ours_[option] == Said::Nothing)
        answer(ours_[option], option == kBinary || option == kEcho || option == kSuppressGoAhead, kWill, kWont);
      break;
    case kDont:
      if (ours_[option] == Said::Yes) answer(ours_[option], false, kWill, kWont);
      break;
  }
}

std::string TelnetFilter::Receive(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (char c : in) {
    auto b = static_cast<unsigned char>(c);
    switch (state_) {
      case State::AfterCr:
        state_ = State::Data;
        // Outside binary mode a bare CR travels as CR NUL, so the NUL is dropped. Any other byte
        // falls through, so a 255 here still starts a command.
        if (b == 0) break;
        [[fallthrough]];
      case State::Data:
        if (b == kIac) {
          state_ = State::Iac;
        } else {
          out.push_back(c);
          if (b == '\r' && !caller_binary_) state_ = State::AfterCr;
        }
        break;
      case State::Iac:
        if (b == kIac) {
          out.push_back(c);
          state_ = State::Data;
        } else if (b == kWill || b == kWont || b == kDo || b == kDont) {
          verb_ = b;
          state_ = State::Option;
        } else {
          state_ = b == kSb ? State::Sub : State::Data;
        }
        break;
      case State::Option:
        Negotiate(verb_, b);
        state_ = State::Data;
        break;
      case State::Sub:
        if (b == kIac) state_ = State::SubIac;
        break;
      case State::SubIac:
        // Only 255 240 ends a subnegotiation; a doubled 255 inside it is content and is skipped
        // with the rest.
        state_ = b == kSe ? State::Data : State::Sub;
        break;
    }
  }
  return out;
}

}  // namespace kx
