// The Debian package, as a sysop gets it: built from this build tree with
// cpack, its contents, lintian's verdict where Debian has lintian, a call
// with the programs unpacked into a scratch root, and the shipped systemd
// units tried with systemd's own socket activation.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "tests/programs/program_run.h"

namespace kx {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kBinDir = KESTRIX_BIN_DIR;

std::optional<std::string> OnPath(const std::string& name) {
  std::stringstream dirs("/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin");
  for (std::string dir; std::getline(dirs, dir, ':');)
    if (::access((dir + "/" + name).c_str(), X_OK) == 0) return dir + "/" + name;
  return std::nullopt;
}

const std::map<std::string, std::string> kPath = {{"PATH", "/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin"}};

// The package, built once for all the tests here.
class Package : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    const std::string cpack = fs::path(KESTRIX_CMAKE_COMMAND).parent_path() / "cpack";
    if (!fs::exists(cpack) || !OnPath("dpkg-deb")) return;
    dir_ = new test::TempDir;
    const std::string build_dir = fs::path(kBinDir).parent_path().string();
    built_ = test::RunWith(cpack, {"-G", "DEB", "--config", build_dir + "/CPackConfig.cmake", "-B", dir_->Str()}, kPath);
    for (const auto& e : fs::directory_iterator(dir_->Path()))
      if (e.path().extension() == ".deb") deb_ = e.path().string();
    if (!deb_.empty()) {
      unpacked_ = dir_->Str() + "/root";
      test::RunWith(*OnPath("dpkg-deb"), {"-x", deb_, unpacked_}, kPath);
    }
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    if (dir_ == nullptr) GTEST_SKIP() << "no cpack or dpkg-deb here";
    ASSERT_FALSE(deb_.empty()) << built_.out << built_.err;
  }

  static test::TempDir* dir_;
  static test::Outcome built_;
  static std::string deb_;
  static std::string unpacked_;
};

test::TempDir* Package::dir_ = nullptr;
test::Outcome Package::built_;
std::string Package::deb_;
std::string Package::unpacked_;

TEST_F(Package, HoldsTheProgramsPagesAndUnitsAndNothingOfTheBuildTree) {
  const test::Outcome listed = test::RunWith(*OnPath("dpkg-deb"), {"-c", deb_}, kPath);
  ASSERT_EQ(listed.status, 0) << listed.err;
  std::set<std::string> files;
  std::stringstream lines(listed.out);
  for (std::string line; std::getline(lines, line);)
    if (line[0] != 'd') files.insert(line.substr(line.find("./") + 1));
  std::set<std::string> wanted = {"/etc/default/kestrix",
                                  "/usr/lib/systemd/system/kestrix.socket",
                                  "/usr/lib/systemd/system/kestrix@.service",
                                  "/usr/share/doc/kestrix/README.md",
                                  "/usr/share/doc/kestrix/copyright",
                                  "/usr/share/doc/kestrix/changelog.gz",
                                  "/usr/share/kestrix/KSTRXHLP.ANS",
                                  "/usr/share/kestrix/KSTRXHLP.ASC"};
  for (const char* program : {"kestrix", "tolvex", "bimodem", "kestrix-node", "kestrix-sample"}) {
    wanted.insert(std::string("/usr/bin/") + program);
    wanted.insert(std::string("/usr/share/man/man1/") + program + ".1.gz");
  }
  EXPECT_EQ(files, wanted);

  const test::Outcome control = test::RunWith(*OnPath("dpkg-deb"), {"-f", deb_, "Depends"}, kPath);
  EXPECT_NE(control.out.find("lrzsz"), std::string::npos) << control.out;

  // The programs name no folder of the build or the sources (the sample
  // generator only as the place of the help texts in a build tree); a
  // sanitized build names its sources for its reports.
  for (const char* program : {"kestrix", "tolvex", "bimodem", "kestrix-node"}) {
    if (KESTRIX_SANITIZED) break;
    const std::string bytes = test::ReadFile(unpacked_ + "/usr/bin/" + program);
    EXPECT_EQ(bytes.find(KESTRIX_SOURCE_DIR), std::string::npos) << program;
  }

  if (const auto lintian = OnPath("lintian")) {
    const test::Outcome checked = test::RunWith(*lintian, {deb_}, kPath);
    EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
    EXPECT_EQ(checked.out.find("E: "), std::string::npos) << checked.out;
  }
}

// A sample board made by the unpacked sample generator, its reject list by
// the unpacked Tolvex, and a whole call of the unpacked door with its
// transfer program on a caller's line.
TEST_F(Package, TheUnpackedProgramsRunACall) {
  const std::string bin = unpacked_ + "/usr/bin/";
  test::TempDir work;
  const std::string tree = work / "bbs";
  const test::Outcome made = test::RunWith(bin + "kestrix-sample", {tree}, kPath);
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(test::ReadFile(tree + "/SBBS/TEXT/KSTRXHLP.ANS"),
            test::ReadFile(unpacked_ + "/usr/share/kestrix/KSTRXHLP.ANS"));
  EXPECT_EQ(fs::read_symlink(tree + "/SBBS/BIMODEM"), fs::path(bin + "bimodem"));

  std::map<std::string, std::string> env = kPath;
  env["DOS_DRIVE_C"] = tree;
  env["SBBS"] = "C:\\SBBS";
  env["BIMODEM_UPLOAD_DIR"] = "C:\\FILES\\UPLOADS";
  env["BIMODEM_UPLOAD_WAIT_SECONDS"] = "1";
  const std::string reject_list = test::ReadFile(tree + "/SBBS/KESTRIX.REJ");
  EXPECT_EQ(test::RunWith(bin + "tolvex", {}, env).status, 0);
  EXPECT_EQ(test::ReadFile(tree + "/SBBS/KESTRIX.REJ"), reject_list) << "the sample's reject list is Tolvex's";

  const test::Outcome call = test::RunWith(bin + "kestrix", {}, env,
                                           test::CallerScript{{"selection (1-4): ", "1"},
                                                              {"Press any key to continue ...", "x"}},
                                           work.Str());
  EXPECT_EQ(call.status, 0) << call.err;
  EXPECT_NE(call.line.find("No files to send."), std::string::npos) << call.line;
  EXPECT_NE(call.line.find("Now taking uploads by ZMODEM"), std::string::npos) << call.line;
  EXPECT_NE(call.line.find("No file transferred."), std::string::npos) << call.line;
  const std::string log = test::ReadFile(tree + "/SBBS/SYSTEM.LOG");
  EXPECT_NE(log.find("Kestrix: User returned from BiModem"), std::string::npos) << log;
}

// NAME=value lines as systemd reads an EnvironmentFile: comments and blank
// lines skipped, a value in single quotes taken as it stands, one in double
// quotes with its backslash escapes.
std::map<std::string, std::string> EnvironmentFile(const std::string& text) {
  std::map<std::string, std::string> vars;
  std::stringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == '#') continue;
    const std::size_t eq = line.find('=');
    std::string value = line.substr(eq + 1), out;
    if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') {
      out = value.substr(1, value.size() - 2);
    } else if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      for (std::size_t i = 1; i + 1 < value.size(); ++i) out += value[i] == '\\' ? value[++i] : value[i];
    } else {
      out = value;
    }
    vars[line.substr(0, eq)] = out;
  }
  return vars;
}

// The value of the unit's first `key=` line.
std::string UnitValue(const std::string& unit, const std::string& key) {
  std::stringstream lines(unit);
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with(key + "=")) return line.substr(key.size() + 1);
  return {};
}

int ConnectTo(int port) {
  for (int tries = 0; tries < 200; ++tries) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
    ::close(fd);
    std::this_thread::sleep_for(20ms);
  }
  return -1;
}

// Reads from the socket until `text` has come, or for 20 seconds.
bool ReadUntil(int fd, const std::string& text, std::string& got) {
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (got.find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > until) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[4096];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return got.find(text) != std::string::npos;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return true;
}

int FreePort() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof a;
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &size) != 0)
    throw std::runtime_error("no free port");
  ::close(s);
  return ntohs(a.sin_port);
}

// The shipped units as systemd would run them, by systemd-socket-activate:
// its ExecStart, Environment and EnvironmentFile (with this board's nodes
// and drive), one service for each caller on its socket. Two nodes, three
// callers: the third is told every node is busy.
TEST_F(Package, TheShippedUnitsGiveTwoCallersTheirNodesAndTheThirdTheBusyLine) {
  const auto activate = OnPath("systemd-socket-activate");
  if (!activate) GTEST_SKIP() << "no systemd-socket-activate here";
  const std::string unit = test::ReadFile(unpacked_ + "/usr/lib/systemd/system/kestrix@.service");
  const std::string socket_unit = test::ReadFile(unpacked_ + "/usr/lib/systemd/system/kestrix.socket");
  EXPECT_EQ(UnitValue(socket_unit, "Accept"), "yes");
  EXPECT_EQ(UnitValue(unit, "StandardInput"), "socket");
  EXPECT_EQ(UnitValue(unit, "EnvironmentFile"), "/etc/default/kestrix");

  test::TempDir work;
  const std::string tree = work / "bbs";
  const std::string bin = unpacked_ + "/usr/bin/";
  ASSERT_EQ(test::RunWith(bin + "kestrix-sample", {"--nodes", "2", tree}, kPath).status, 0);
  std::map<std::string, std::string> settings = EnvironmentFile(test::ReadFile(unpacked_ + "/etc/default/kestrix"));
  ASSERT_TRUE(settings.contains("KESTRIX_NODES") && settings.contains("KESTRIX_PROGRAM"));
  // The sysop's own board, as a sysop edits the shipped settings.
  settings["KESTRIX_NODES"] = tree + "/SBBS/NODE1 " + tree + "/SBBS/NODE2";
  settings["DOS_DRIVE_C"] = tree;
  const std::string environment = UnitValue(unit, "Environment");
  settings[environment.substr(0, environment.find('='))] = environment.substr(environment.find('=') + 1);

  // ExecStart with systemd's expansion: $NAME gives the value's words.
  std::vector<std::string> argv;
  std::stringstream words(UnitValue(unit, "ExecStart"));
  for (std::string word; words >> word;) {
    if (word.starts_with("$")) {
      std::stringstream value(settings.at(word.substr(1)));
      for (std::string part; value >> part;) argv.push_back(part);
    } else {
      argv.push_back(word);
    }
  }
  ASSERT_GE(argv.size(), 4u);
  // systemd finds a bare program name on its search path, /usr/bin here.
  if (argv[0].find('/') == std::string::npos) argv[0] = bin + argv[0];
  const int port = FreePort();
  std::vector<std::string> args = {*activate, "-l", "127.0.0.1:" + std::to_string(port), "--inetd", "-a"};
  // The unpacked programs stand first on PATH, as /usr/bin does on a board.
  args.push_back("-E");
  args.push_back("PATH=" + bin + ":/usr/bin:/bin");
  for (const auto& [name, value] : settings) {
    args.push_back("-E");
    args.push_back(name + "=" + value);
  }
  args.insert(args.end(), argv.begin(), argv.end());

  const pid_t server = ::fork();
  ASSERT_GE(server, 0);
  if (server == 0) {
    ::setpgid(0, 0);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    std::vector<char*> c;
    for (auto& a : args) c.push_back(a.data());
    c.push_back(nullptr);
    ::execv(c[0], c.data());
    ::_exit(127);
  }
  std::vector<int> callers;
  std::vector<std::string> got(3);
  for (int i = 0; i < 2; ++i) {
    callers.push_back(ConnectTo(port));
    ASSERT_GE(callers.back(), 0);
    EXPECT_TRUE(ReadUntil(callers.back(), "selection (1-4): ", got[static_cast<std::size_t>(i)])) << got[i];
  }
  callers.push_back(ConnectTo(port));
  EXPECT_TRUE(ReadUntil(callers.back(), "All nodes are busy. Please call again later.\r\n", got[2])) << got[2];
  EXPECT_NE(got[0].find("NODE1"), std::string::npos);
  EXPECT_NE(got[1].find("NODE2"), std::string::npos);
  for (int fd : callers) {
    if (::write(fd, "4", 1) < 0) ADD_FAILURE() << "the caller's line went";
    std::string rest;
    ReadUntil(fd, "\x1b[0;37;40m", rest);
    ::close(fd);
  }
  ::kill(-server, SIGTERM);
  ::waitpid(server, nullptr, 0);
}

}  // namespace
}  // namespace kx
