// What the fuzz targets share: a reader over the input bytes, one scratch
// folder per process mapped as drive C:, and a door session on fakes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "door/session_context.h"
#include "door/session/startup.h"
#include "door/terminal/output.h"
#include "hostdata/records.h"
#include "platform/environment.h"
#include "platform/fakes/fake_fossil.h"
#include "platform/fakes/fakes.h"
#include "platform/platform.h"

namespace kx::fuzz {

// A fault the harness itself found: the message on standard error, then an
// abort, which libFuzzer reports with the input that caused it.
[[noreturn]] inline void Finding(const std::string& what) {
  std::fprintf(stderr, "FINDING: %s\n", what.c_str());
  std::abort();
}
#define KX_FUZZ_CHECK(cond, what) \
  do {                            \
    if (!(cond)) ::kx::fuzz::Finding(what); \
  } while (0)

// Takes the input apart front to back; past the end every read is empty.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : bytes_(reinterpret_cast<const char*>(data), size) {}

  bool Empty() const { return pos_ >= bytes_.size(); }
  std::uint8_t Byte() { return Empty() ? 0 : static_cast<std::uint8_t>(bytes_[pos_++]); }
  std::uint16_t Word() {
    std::uint16_t lo = Byte();
    return static_cast<std::uint16_t>(lo | (Byte() << 8));
  }
  std::uint32_t Long() {
    std::uint32_t lo = Word();
    return lo | (static_cast<std::uint32_t>(Word()) << 16);
  }
  std::string Bytes(std::size_t n) {
    std::string out(bytes_.substr(pos_ < bytes_.size() ? pos_ : bytes_.size(), n));
    pos_ += out.size();
    return out;
  }
  // A length byte (cut to `max`), then that many bytes.
  std::string Counted(std::size_t max) { return Bytes(Byte() % (max + 1)); }
  std::string Rest() { return Bytes(std::string_view::npos); }

 private:
  std::string_view bytes_;
  std::size_t pos_ = 0;
};

// One scratch folder for the whole process, removed at its normal end; a
// crash leaves it behind. It lies in memory (/dev/shm) unless TMPDIR names
// another place, since the list updates flush to the disk at every input.
inline const std::filesystem::path& ScratchDir() {
  static const std::filesystem::path dir = [] {
    std::error_code ec;
    const std::filesystem::path base = !std::getenv("TMPDIR") && std::filesystem::is_directory("/dev/shm", ec)
                                           ? std::filesystem::path("/dev/shm")
                                           : std::filesystem::temp_directory_path();
    std::string pattern = (base / "kestrix-fuzz-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) Finding("no scratch folder");
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(ScratchDir(), ec);
    });
    return std::filesystem::path(pattern);
  }();
  return dir;
}

// Empties the scratch folder, so each input starts from the same tree.
inline void ClearScratch() {
  for (const auto& entry : std::filesystem::directory_iterator(ScratchDir())) std::filesystem::remove_all(entry);
}

inline std::string HostPath(std::string_view name) { return (ScratchDir() / name).string(); }

inline void WriteHost(std::string_view name, std::string_view bytes) {
  std::ofstream out(HostPath(name), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) Finding("cannot write " + std::string(name));
}

inline bool ExistsHost(std::string_view name) { return std::filesystem::exists(HostPath(name)); }

inline std::string ReadHost(std::string_view name) {
  std::ifstream in(HostPath(name), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void MakeHostDir(std::string_view name) { std::filesystem::create_directories(HostPath(name)); }

// Local keys as FakeKeyboard gives them; with `hang_up` set, the caller
// hangs up once they run out.
class Keys : public FakeKeyboard {
 public:
  FakeFossil* hang_up = nullptr;
  std::string ReadKey() override {
    if (keys.empty() && hang_up) hang_up->carrier = false;
    return FakeKeyboard::ReadKey();
  }
};

// A caller on a remote line, drive C: the scratch folder, the SuperBBS folder
// C:\ itself, the session texts start-up would set and the colour table.
struct Door {
  explicit Door(std::string command_tail = "", bool ansi = true)
      : env({{"DOS_DRIVE_C", ScratchDir().string()}}),
        paths(env),
        platform{env, paths, screen, keyboard, fossil, clock, child, std::move(command_tail)} {
    SetConstantTexts(ctx);
    ctx.SbbsDir = "C:\\";
    ctx.TextDir = "C:\\";
    ctx.TransferLogPath = "C:\\KESTRIX.ICL";
    ctx.ExitInfo = MakeExitInfo(2400, "JOHN DOE", "SPRINGFIELD", ansi, {0, 0, 0, 0}, 100, 0, 500);
    ctx.ConnectSpeed = 2400;
    ctx.CallerSecurity = 100;
    ctx.AnsiEnabled = ansi ? 8 : 0;
    ctx.TimeLeftText = "37";
    ctx.DownloadAllowanceKb = 500;
    ctx.DownloadAllowanceText = " 500000";
    // A door that waits this long on a scripted call is stuck.
    fossil.max_waits = 20000;
    FillColourTable(ctx);
  }

  FakeFossil fossil;
  FakeScreen screen;
  Keys keyboard;
  FakeClock clock;
  FakeChildRunner child;
  Environment env;
  DosPaths paths;
  Platform platform;
  SessionContext ctx{platform};
};

}  // namespace kx::fuzz
