// A tmux server of a test's own, with one pane running a script: keys sent
// to it, its screen read back, and every byte it got kept in pane.log.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/e2e_support.h"

namespace kx::e2e {

inline std::string Quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// A pane's script: the door on `tree` and the line `line_setting`, its
// console the pane itself, its exit status left in run/status.txt.
inline std::string DoorPaneScript(const SampleTree& tree, const std::string& line_setting) {
  std::string env;
  for (const auto& [name, value] : tree.Env()) env += " " + name + "=" + Quoted(value);
  return "cd " + Quoted(tree.Scratch() / "run") + "\n" + "export LANG=C.UTF-8" + env + " FOSSIL_PORT0=" +
         Quoted(line_setting) + "\n" + Quoted(Bin("kestrix")) + "\n" +
         "echo $? > status.txt\n"
         "exec sleep 600\n";
}

class Tmux {
 public:
  Tmux(const test::TempDir& dir, const std::string& script, int columns = 100, int rows = 30)
      : dir_(dir), socket_(dir / "tmux.sock") {
    test::WriteFile(dir / "pane.sh", script);
    Run({"new-session", "-d", "-s", "kx", "-x", std::to_string(columns), "-y", std::to_string(rows),
         "sh " + Quoted(dir / "pane.sh")});
    // Every byte the pane gets, to see what was drawn between two looks.
    Run({"pipe-pane", "-t", "kx", "-o", "cat >> " + Quoted(dir / "pane.log")});
  }
  ~Tmux() {
    try {
      Run({"kill-server"});
    } catch (const std::exception& e) {
      ADD_FAILURE() << "tmux kill-server: " << e.what();
    }
  }
  Tmux(const Tmux&) = delete;
  Tmux& operator=(const Tmux&) = delete;

  std::string Run(const std::vector<std::string>& args) const {
    Spawn s;
    s.argv = {OnPath("tmux"), "-u", "-f", "/dev/null", "-S", socket_};
    s.argv.insert(s.argv.end(), args.begin(), args.end());
    s.env = {{"PATH", "/usr/bin:/bin"}, {"LANG", "C.UTF-8"}, {"HOME", dir_.Str()}, {"TERM", "xterm"}};
    s.out_path = dir_ / "tmux.out";
    Process p(s);
    p.Wait();
    return ReadFile(dir_ / "tmux.out");
  }
  void Keys(const std::vector<std::string>& keys) const {
    std::vector<std::string> args = {"send-keys", "-t", "kx"};
    args.insert(args.end(), keys.begin(), keys.end());
    Run(args);
  }
  void Text(const std::string& text) const { Run({"send-keys", "-t", "kx", "-l", text}); }
  std::string Screen() const { return Run({"capture-pane", "-p", "-t", "kx"}); }
  // The pane's rows, one string each.
  std::vector<std::string> Rows() const {
    std::vector<std::string> rows;
    std::stringstream text(Screen());
    for (std::string row; std::getline(text, row);) rows.push_back(row);
    return rows;
  }
  ::testing::AssertionResult WaitScreen(const std::string& text) const {
    std::string last;
    if (WaitFor([&] { return (last = Screen()).find(text) != std::string::npos; }))
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the pane never showed \"" << text << "\"; it shows:\n" << last;
  }
  std::string PaneTty() const {
    std::string tty = Run({"display-message", "-p", "-t", "kx", "#{pane_tty}"});
    while (!tty.empty() && (tty.back() == '\n' || tty.back() == '\r')) tty.pop_back();
    return tty;
  }

 private:
  const test::TempDir& dir_;
  std::string socket_;
};

}  // namespace kx::e2e
