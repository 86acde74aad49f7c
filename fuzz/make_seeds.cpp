// Writes the seed inputs of every fuzz target: make_seeds FOLDER writes
// FOLDER/<target>/<n> for each seed, each in the input layout its target
// reads.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "hostdata/records.h"
#include "platform/bytes.h"

namespace {

using Seeds = std::vector<std::string>;

// The length takes one byte, so the text can be 255 bytes at most. Input::Counted reduces that
// byte modulo its maximum plus one, so a text above the reader's maximum is not read back whole.
std::string Counted(const std::string& text) { return std::string(1, static_cast<char>(text.size())) + text; }

template <typename T>
std::string BitsOf(T value) {
  // Copies the value in the machine's own byte order, which is how fuzz_numtext copies it back
  // out.
  std::string out(sizeof value, '\0');
  std::memcpy(out.data(), &value, sizeof value);
  return out;
}

Seeds NumberSeeds() {
  Seeds s;
  // Two floats fill the eight bytes the target looks at: it reads the first as its float and both
  // together as its double and integer.
  for (float f : {0.0f, 1.0f, -0.5f, 234.5f, 1e7f, 9999999.0f, 1.0f / 30, 3.333333e-2f, 1e-7f, 1.17549435e-38f,
                  1.4e-45f, 3.4028235e38f, 2.5f, -3.5f})
    s.push_back(BitsOf(f) + BitsOf(static_cast<float>(f * 3)));
  // Ties on both sides of zero, then values that break rounding by adding 0.5: the largest double
  // below 0.5 would become 1, and 2^52 + 1 would move to the next even number. 1e300 is past the
  // range whose result is checked.
  for (double d : {2.5, 3.5, -2.5, 0.49999999999999994, 4503599627370497.0, 1e300})
    s.push_back(BitsOf(d));
  // The edges of 16 bits, the first positive integer that a double cannot hold, and the smallest
  // long long. The last is written as a subtraction because its magnitude does not fit the type as
  // a literal.
  for (long long n : {0LL, -1LL, 32767LL, 32768LL, -32769LL, 9007199254740993LL, -9223372036854775807LL - 1})
    s.push_back(BitsOf(n));
  for (const char* t : {"  12.5E+3", "-.5", "1D2", "+7x", "..5", "1e", "1E+", "   ", "3.4e39", "0000012"})
    s.push_back(t);
  return s;
}

Seeds CommandTailSeeds() {
  // A counted text, then the rest of the input. The rest that holds a NUL is given its length, 13,
  // since a plain literal would end at the NUL.
  return {Counted("/A") + " /a c:\\files /n\r junk", Counted("/P") + "/p3 /t", Counted("/A") + "/A/N",
          Counted("/T") + "   /T", Counted("/XY") + std::string("x/xy12/z\0tail", 13), Counted("") + "/P", Counted("/A") + "/A"};
}

Seeds HostFileSeeds() {
  Seeds s;
  // The character in front is the selector that the target reduces modulo 4, here 0 for
  // EXITINFO.BBS.
  s.push_back('\0' + kx::MakeExitInfo(38400, "JOHN DOE", "SPRINGFIELD", true, {1, 2, 4, 8}, 65535, 3, 500).raw);
  // A two-byte file, far short of a record, so the zero fill is exercised. The selector is a
  // std::string because a char plus a literal would be pointer arithmetic.
  s.push_back(std::string(1, '\0') + "\x01\x02");
  std::string areas = kx::MakeFileArea("Uploads", "C:\\UP\\", 10).raw +
                      kx::MakeFileArea("Sysop", "C:\\SYSOP", 65535, {1, 0, 0, 0}, 9).raw;
  s.push_back('\x01' + areas);
  s.push_back('\x01' + areas.substr(0, 300));
  // 422 bytes, the length byte, then 12 bytes of text. The second config seed stops just before
  // the length byte, which the target expects to be refused.
  std::string config(423 + 12, '\0');
  kx::PutS16(config, 0, 2);
  kx::PutU8(config, 422, 12);
  config.replace(423, 12, "C:\\SBBS\\TEXT");
  s.push_back('\x02' + config);
  s.push_back('\x02' + config.substr(0, 422));
  std::string drop;
  for (int i = 1; i <= 11; ++i) drop += "LINE " + std::to_string(i) + "\r\n";
  s.push_back('\x03' + drop + " 37 \r\n");
  s.push_back('\x03' + drop.substr(0, 30) + "\n\r\x1a" + drop);
  return s;
}

Seeds RequestSeeds() {
  // The whole input is the name, with no selector or length. "twelve.chars" already has the full
  // 12 characters but an extension of five.
  return {"foo.zip", "verylongname.text", "..\\..\\x", "C:FOO", "a.b.c", "ABC.", "..", "*.ZIP", "/etc/passwd",
          "name\x1b[2J", "twelve.chars"};
}

Seeds CounterSeeds() {
  // The lines vary in counter form and in line end: CR LF, LF alone and CR alone. An entry also
  // stands behind the Ctrl-Z, and its name is among those asked for below.
  const std::string list =
      "FOO.ZIP      [7]Some text\r\n"
      "BAR.ARC      [9]Mentions FOO.ZIP\r\n"
      "NINE.TXT     [9]Some text\r\n"
      "PLAIN.TXT    Some text\r\n"
      "EMPTY.TXT    []abc\r\n"
      "BLANK.TXT    [ 5]abc\r\n"
      "NOCLOSE.TXT  [5 abc\r\n"
      "SHORT\r\n"
      "A_VERY_LONG_NAME.TEXT description\n"
      "MAX.TXT      [32767]top\r"
      "foo.zip      [3]lower case\r\n\x1a"
      "AFTER.TXT    [1]behind the end\r\n";
  Seeds s;
  for (const char* name : {"FOO.ZIP", "foo.zip", "NINE.TXT", "PLAIN.TXT", "EMPTY.TXT", "BLANK.TXT", "NOCLOSE.TXT",
                           "SHORT", "A_VERY_LONG_NAME.TEXT", "MAX.TXT", "AFTER.TXT", "MISSING"})
    s.push_back(Counted(name) + list);
  return s;
}

// Input layout of the transfer-log target: flags, options, a raw byte,
// Cps, FileDate, FileSize, name, description, counter base, keys.
std::string LogSeed(std::uint8_t flags, std::uint8_t options, char raw, std::int16_t cps, std::int32_t size,
                    const std::string& name, const std::string& description, std::int16_t counter_base,
                    const std::string& keys) {
  std::string out;
  out += static_cast<char>(flags);
  out += static_cast<char>(options);
  out += raw;
  // Cps at 0, FileDate at 2 and FileSize at 4 match the two Word calls and the Long call of the
  // target.
  std::string numbers(8, '\0');
  kx::PutS16(numbers, 0, cps);
  kx::PutU16(numbers, 2, 0x1C65);
  kx::PutS32(numbers, 4, size);
  // The keys go last because the target takes whatever is left as keys.
  return out + numbers + Counted(name) + Counted(description) + BitsOf(counter_base) + keys;
}

Seeds TransferLogSeeds() {
  constexpr std::uint8_t kReceived = 0, kSent = 1, kOther = 3, kFailed = 4, kNoPatch = 8, kTest = 16;
  // The folder is an index into kFolders, held in bits 5 to 7: kUp is 32, and 32 >> 5 picks entry
  // 1, "C:\UP\".
  constexpr std::uint8_t kFiles = 0 << 5, kUp = 1 << 5, kRoot = 2 << 5, kMissing = 3 << 5, kUnmapped = 4 << 5;
  // kSlowLine needs both bits: 16 turns the limit on, and 64 makes options >> 6 equal 1, so the
  // line takes 2 bytes per write.
  constexpr std::uint8_t kAnsi = 1, kTwice = 2, kPiece = 4, kCounters = 8, kSlowLine = 16 | 64, kClock = 32;
  // The counter base has two uses. With kCounters it is the starting value, so 32767 and -32768
  // start at the ends of 16 bits; with kPiece its low byte is the length of the extra piece, here
  // 44. The zero and "\x48" in the keys of ESC.TXT form one extended key.
  return {
      LogSeed(kReceived | kUp, kAnsi, ' ', 2400, 1536, "NEW.ZIP", "     ", 0, "A new file\r"),
      LogSeed(kReceived | kUp, 0, ' ', 2400, 511, "NEW.ZIP", "  Two blanks, then text", 0, ""),
      LogSeed(kReceived | kUp, kAnsi | kSlowLine | kClock, ' ', 2400, 700, "SLOW.ZIP", "     ", 0, "typed"),
      LogSeed(kReceived | kUp, kAnsi, ' ', 100, 512, "ESC.TXT", "     ", 11,
              std::string("\x1b[2J\x07x\b\by") + '\0' + "\x48" + std::string(50, 'z')),
      LogSeed(kReceived | kRoot, kCounters, ' ', 100, 2048, "ROOT.TXT", "  \x1b[31mred\r\n", 32767, ""),
      LogSeed(kReceived | kMissing, 0, ' ', 100, 10, "X.TXT", "     ", 0, "\r"),
      LogSeed(kReceived | kUp | kFailed, 0, 'A', 100, 10, "CUT.TXT", "     ", 0, ""),
      LogSeed(kSent | kFiles, kAnsi | kTwice, ' ', 2400, 1537, "FOO.ZIP", "", 0, ""),
      LogSeed(kSent | kFiles, kTwice | kPiece, ' ', 0, 100, "NINE.TXT", "", 44, ""),
      LogSeed(kSent | kFiles | kNoPatch, 0, ' ', 2400, 4096, "ODD.TXT", "", 0, ""),
      LogSeed(kSent | kFiles | kTest, kCounters, ' ', -5, -2, "SHORT", "", -32768, ""),
      LogSeed(kSent | kUnmapped, 0, ' ', 2400, 10, "FOO.ZIP", "", 0, ""),
      LogSeed(kSent | kFiles, 0, ' ', 2400, 10, std::string(79, 'L'), "", 0, ""),
      LogSeed(kOther | kFiles, kTwice, 'X', 2400, 10, "FOO.ZIP", "", 0, ""),
  };
}

Seeds TelnetSeeds() {
  // The first byte picks the cut, modulo the data length plus one: 0 leaves the first piece empty,
  // and in the last seed 1 % 2 leaves the second empty. Lengths are given because the data holds
  // NULs. "data" is a literal of its own, or its first letters would be read as part of the hex
  // escape.
  return {std::string("\x03\xff\xfb\x00hello\r", 9) + std::string("\0world\xff\xff", 8),
          std::string("\x05\xff\xfa\x18\x01\xff\xf0" "data\r\n", 12),
          std::string("\x00\xff\xfd\x01\xff\xfe\x03\xff\xfc\x00\xff\xfb\x01\xff\xfd\x18", 16),
          std::string("\x02\xff\xf4\xff\xf1\r\0\r\r\0", 10),
          std::string("\x01\xff", 2)};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  // The keys become folder names, and the seeds are built in full before the first file is
  // written.
  const std::map<std::string, Seeds> targets = {
      {"fuzz_numtext", NumberSeeds()},         {"fuzz_command_tail", CommandTailSeeds()},
      {"fuzz_host_files", HostFileSeeds()},    {"fuzz_request_name", RequestSeeds()},
      {"fuzz_counter", CounterSeeds()},        {"fuzz_transfer_log", TransferLogSeeds()},
      {"fuzz_telnet", TelnetSeeds()},
  };
  for (const auto& [target, seeds] : targets) {
    const std::filesystem::path dir = std::filesystem::path(argv[1]) / target;
    std::filesystem::create_directories(dir);
    for (std::size_t i = 0; i < seeds.size(); ++i) {
      // Binary mode keeps line ends as they are. A rerun overwrites files of the same number but
      // leaves higher-numbered ones in place.
      std::ofstream out(dir / std::to_string(i), std::ios::binary | std::ios::trunc);
      out.write(seeds[i].data(), static_cast<std::streamsize>(seeds[i].size()));
      // A failed open also leaves the stream in a failed state, so this one test covers opening
      // and writing.
      if (!out) {
        std::fprintf(stderr, "cannot write %s\n", (dir / std::to_string(i)).c_str());
        return 1;
      }
    }
  }
  return 0;
}
