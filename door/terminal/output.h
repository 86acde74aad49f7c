// Lines to the caller and the local console, colours and centring.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "door/session_context.h"

namespace kx {

void SendLine(SessionContext& ctx, const std::string& text);
// SendLine of a text in which the `size` bytes at `from` came from the
// caller or a host file: the sysop's console shows their control bytes as
// pictures, so they can never drive its terminal. The line gets them as
// they are.
void SendLineShowing(SessionContext& ctx, const std::string& text, std::size_t from, std::size_t size);
void BlankLine(SessionContext& ctx);

// Lines that go out together, a screen of them: each goes to the console as
// SendLine sends it when it is added, and the line gets them all in one
// block write at Send.
class LineGroup {
 public:
  explicit LineGroup(SessionContext& ctx) : ctx_(ctx) {}
  void Add(const std::string& text) { AddShowing(text, text.size(), 0); }
  // As SendLineShowing.
  void AddShowing(const std::string& text, std::size_t from, std::size_t size);
  void AddBlank() { Add(" "); }
  void Send();

 private:
  SessionContext& ctx_;
  std::string remote_;
};

// The lines of a text file sent as SendLine sends each of them, but a block
// at a time: each block goes once to the console and once to the line.
// Lines end at CR LF, LF or CR; a byte 26 ends the text.
class TextSender {
 public:
  // As much as one block write to the driver takes.
  static constexpr std::size_t kBlock = 0xFFFF;
  explicit TextSender(SessionContext& ctx, std::size_t block = kBlock) : ctx_(ctx), block_(block) {}

  // Where the next bytes of the file are to be read: the block less the
  // start of a line held from the last one, so that a block of ordinary
  // lines goes to the driver in one request.
  std::span<char> Room();
  // Sends the lines that the `size` bytes just read into Room() complete;
  // false once the text has ended.
  bool Add(std::size_t size);
  // At the end of the file: the last line, which may have no line end.
  void Finish();
  // The text has a line, if only an empty one.
  bool AnyLine() const { return any_line_; }

 private:
  void Send(char* bytes, std::size_t size, bool last);
  bool Regular(const char* bytes, std::size_t size) const;
  void Rebuild(const char* bytes, std::size_t size, bool last);

  SessionContext& ctx_;
  std::size_t block_;
  std::unique_ptr<char[]> buffer_;  // the start of an unfinished line, then the bytes read
  std::size_t capacity_ = 0;
  std::size_t carried_ = 0;    // bytes of that start
  std::string rebuilt_;        // a block as the console gets it, where it is not the file's bytes
  bool ended_ = false;         // a byte 26 came
  bool any_line_ = false;
  bool in_line_ = false;       // some of the current line has been taken
  bool held_semicolon_ = false;  // the current line's last byte so far is a ";", not yet sent
  bool after_cr_ = false;      // the block ended in a CR, whose LF may begin the next
};
void DropLastChar(std::string& text);
void TXTZENTR(std::string& text, std::int16_t width);
std::string ACOLOR(std::int16_t foreground, std::int16_t background);
// Fills ColourTable from ACOLOR when the caller uses ANSI, empty otherwise.
void FillColourTable(SessionContext& ctx);

}  // namespace kx
