// The telnet side of a telnet: line, as pure byte transforms.
//
// Receive strips the caller's negotiation and commands (IAC IAC is one byte
// 255; CR NUL is CR until the caller sends in binary) and collects the
// answers the door owes the caller; EscapeOutgoing doubles every byte 255.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace kx {

class TelnetFilter {
 public:
  // The state after Greeting was sent.
  TelnetFilter();

  // What the door offers at connect: it echoes, suppresses go-ahead, and
  // sends and asks for binary.
  static std::string Greeting();
  static std::string EscapeOutgoing(std::string_view bytes);
  // How many of `bytes` the first `written` bytes of their escaped form
  // carry. `split` tells that the last of them is a 255 whose second half
  // has not gone yet.
  static std::size_t Carried(std::string_view bytes, std::size_t written, bool& split);

  // The data bytes in `in`; a command cut between two calls is finished by
  // the next one.
  std::string Receive(std::string_view in);
  // Negotiation answers owed to the caller since the last call, to be sent
  // as they are (not escaped).
  std::string TakeReplies();

 private:
  enum class State { Data, AfterCr, Iac, Option, Sub, SubIac };
  // What we last said about an option: an answer is given only when it
  // changes that, so negotiation can never loop.
  enum class Said { Nothing, Yes, No };
  void Negotiate(unsigned char verb, unsigned char option);

  State state_ = State::Data;
  unsigned char verb_ = 0;
  bool caller_binary_ = false;
  std::array<Said, 256> ours_{};    // WILL / WONT: options on our side
  std::array<Said, 256> theirs_{};  // DO / DONT: options on the caller's side
  std::string replies_;
};

}  // namespace kx
