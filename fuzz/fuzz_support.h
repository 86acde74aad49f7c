// What the fuzz targets share: a reader over the input bytes, one scratch
// drive in memory per process mapped as drive C:, and a door session on
// fakes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "door/session_context.h"
#include "door/session/startup.h"
#include "door/terminal/output.h"
#include "hostdata/records.h"
#include "platform/environment.h"
#include "platform/fakes/fake_fossil.h"
#include "platform/fakes/memory_file_system.h"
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

// One scratch drive per process, in memory, so each input is fast and no
// list update waits for a disk; ClearScratch starts it afresh.
inline std::unique_ptr<MemoryFileSystem>& ScratchFiles() {
  static std::unique_ptr<MemoryFileSystem> files = std::make_unique<MemoryFileSystem>();
  return files;
}

constexpr char kScratch[] = "/C";

// Empties the scratch drive, so each input starts from the same tree.
inline void ClearScratch() {
  ScratchFiles() = std::make_unique<MemoryFileSystem>();
  ScratchFiles()->MakeDirs(kScratch);
}

inline std::string HostPath(std::string_view name) { return std::string(kScratch) + "/" + std::string(name); }

inline void WriteHost(std::string_view name, std::string_view bytes) { ScratchFiles()->WriteFile(HostPath(name), bytes); }

inline bool ExistsHost(std::string_view name) { return ScratchFiles()->Exists(HostPath(name)); }

inline std::string ReadHost(std::string_view name) {
  return ScratchFiles()->IsFile(HostPath(name)) ? ScratchFiles()->ReadFile(HostPath(name)) : std::string();
}

inline void MakeHostDir(std::string_view name) { ScratchFiles()->MakeDirs(HostPath(name)); }

// Every entry of the scratch drive, folders and files, by its path.
inline std::vector<std::string> ScratchEntries() {
  std::vector<std::string> out;
  std::vector<std::string> todo = {kScratch};
  while (!todo.empty()) {
    const std::string dir = todo.back();
    todo.pop_back();
    std::vector<std::string> names;
    ScratchFiles()->List(dir, names);
    for (const std::string& name : names) {
      out.push_back(dir + "/" + name);
      FileInfo info;
      if (ScratchFiles()->LinkStat(dir + "/" + name, info) == 0 && info.kind == FileKind::Directory)
        todo.push_back(dir + "/" + name);
    }
  }
  return out;
}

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
      : env({{"DOS_DRIVE_C", kScratch}}),
        paths(env, *ScratchFiles()),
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
