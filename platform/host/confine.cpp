/*
 * Works out which paths a child program needs and turns them into a Landlock ruleset. FindRunNeeds
 * looks at the host, RunRules turns what it found into path rules, and the Confinement constructor
 * hands those to the kernel, which answers with a descriptor. The ABI version from ProbeLandlock
 * steers that last step, since a kernel refuses rights or fields it does not know. Confinement
 * owns the descriptor; EnterConfinement applies it to the calling process, and nothing here can
 * lift it again.
 */
#include "platform/host/confine.h"

#include <fcntl.h>
#include <link.h>
#include <linux/landlock.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/runtime_error.h"

namespace kx {

namespace {

// The kernel's rights, by the ABI version that brought them; the system's
// header may be older than the kernel.
constexpr std::uint64_t kExecute = 1ULL << 0;
constexpr std::uint64_t kWriteFile = 1ULL << 1;
constexpr std::uint64_t kReadFile = 1ULL << 2;
constexpr std::uint64_t kReadDir = 1ULL << 3;
constexpr std::uint64_t kRemoveFile = 1ULL << 5;
constexpr std::uint64_t kMakeDir = 1ULL << 7;
constexpr std::uint64_t kMakeReg = 1ULL << 8;
// Bits 0 to 12. The whole set is handled even though only some bits are named here: a handled
// right that no rule grants is refused.
constexpr std::uint64_t kAbi1Rights = (1ULL << 13) - 1;  // execute to make a symbolic link
constexpr std::uint64_t kRefer = 1ULL << 13;             // ABI 2
constexpr std::uint64_t kTruncate = 1ULL << 14;          // ABI 3
constexpr std::uint64_t kIoctlDev = 1ULL << 15;          // ABI 5
constexpr std::uint64_t kFileRights = kExecute | kWriteFile | kReadFile | kTruncate | kIoctlDev;
// ABI 4: TCP bind and connect; ABI 6: abstract UNIX sockets and signals
// outside the domain. Handled with no rule, each is refused: a transfer
// program needs none of them.
constexpr std::uint64_t kTcpRights = (1ULL << 0) | (1ULL << 1);
constexpr std::uint64_t kScopes = (1ULL << 0) | (1ULL << 1);
constexpr unsigned kVersionFlag = 1U << 0;  // LANDLOCK_CREATE_RULESET_VERSION

// The kernel's struct landlock_ruleset_attr; each ABI reads only the
// fields it knows.
struct RulesetAttr {
  std::uint64_t handled_access_fs = 0;
  std::uint64_t handled_access_net = 0;
  std::uint64_t scoped = 0;
};

// The bytes the kernel is told to read: 8 below ABI 4, 16 for 4 and 5, 24 from 6 on. A longer
// struct with a field set that the kernel does not know would be refused.
std::size_t RulesetAttrSize(int abi) {
  if (abi >= 6) return sizeof(RulesetAttr);
  return abi >= 4 ? 2 * sizeof(std::uint64_t) : sizeof(std::uint64_t);
}

// "/usr/bin/sz" gives "/usr/bin", "/sz" gives "/", and a bare "sz" gives ".".
std::string FolderOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool IsRunnable(const std::string& path) {
  struct stat st {};
  // Folders carry execute permission too, so the regular file test keeps a folder of the program's
  // name from ending the search.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string FromCwd(const std::string& path, const std::string& cwd) {
  if (path.starts_with('/') || cwd.empty()) return path;
  return cwd + "/" + path;
}

// As execvpe looks a name up: each PATH folder in turn, an empty one
// meaning the current folder, and the system's default without PATH.
std::string Resolve(const std::string& program, const std::string& cwd) {
  if (program.find('/') != std::string::npos) return FromCwd(program, cwd);
  const char* env = std::getenv("PATH");
  const std::string search = env != nullptr ? env : "/bin:/usr/bin";
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = search.find(':', start);
    const std::string folder = search.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // With PATH "/bin::/opt" and cwd "/home", the name "sz" is tried as "/bin/sz", "/home/./sz"
    // and "/opt/sz".
    const std::string candidate = FromCwd((folder.empty() ? std::string(".") : folder) + "/" + program, cwd);
    if (IsRunnable(candidate)) return candidate;
    // Nothing on PATH matched: the bare name goes back unchanged, so the caller gets no error
    // here.
    if (end == std::string::npos) return program;
    start = end + 1;
  }
}

// The program a "#!" line names; "" when the file is no script.
std::string InterpreterOf(const std::string& program) {
  const int fd = ::open(program.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  char head[256];
  const ssize_t got = ::read(fd, head, sizeof head);
  ::close(fd);
  // The length is tested first, because head holds nothing past the bytes read, and the
  // subtraction below needs at least 2.
  if (got < 2 || head[0] != '#' || head[1] != '!') return {};
  const std::string line(head + 2, static_cast<std::size_t>(got) - 2);
  const std::size_t from = line.find_first_not_of(" \t");
  if (from == std::string::npos) return {};
  // Ends at the first blank or line end, so "#! /bin/sh -e" gives "/bin/sh" without its argument.
  // With no such end, substr takes the rest of what was read.
  return line.substr(from, line.find_first_of(" \t\r\n", from) - from);
}

int CollectObject(dl_phdr_info* info, std::size_t, void* data) {
  // The main program reports an empty name and the kernel's own mapped object a name without a
  // slash; neither leads to a folder.
  if (info->dlpi_name != nullptr && std::strchr(info->dlpi_name, '/') != nullptr)
    static_cast<std::vector<std::string>*>(data)->emplace_back(info->dlpi_name);
  // Any other value would end the walk at this object.
  return 0;
}

// The folders of our own loader and libraries, as named and as they
// really are once every link is followed.
std::vector<std::string> OurLibraryFolders() {
  std::vector<std::string> objects;
  ::dl_iterate_phdr(CollectObject, &objects);
  std::vector<std::string> folders;
  auto add = [&](const std::string& folder) {
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
  };
  for (const auto& object : objects) {
    add(FolderOf(object));
    char real[PATH_MAX];
    // An object whose real path cannot be found still keeps the folder it was named by.
    if (::realpath(object.c_str(), real) != nullptr) add(FolderOf(real));
  }
  return folders;
}

}  // namespace

std::vector<PathRule> RunRules(const RunNeeds& needs) {
  using namespace reach;
  // Every rule here is needed on each run, but a path absent on this host does no harm:
  // Confinement skips what it cannot open.
  std::vector<PathRule> rules = {{needs.program, kRun | kRead}};
  if (!needs.interpreter.empty()) rules.push_back({needs.interpreter, kRun | kRead});
  for (const auto& folder : needs.library_folders) rules.push_back({folder, kRun | kRead});
  rules.push_back({"/etc/ld.so.cache", kRead});
  rules.push_back({"/usr/lib/locale", kRead | kList});
  rules.push_back({"/usr/share/locale", kRead | kList});
  rules.push_back({"/dev/null", kRead | kWrite});
  rules.push_back({"/dev/tty", kRead | kWrite | kDevice});
  return rules;
}

RunNeeds FindRunNeeds(const std::string& program, const std::string& cwd) {
  RunNeeds needs;
  needs.program = Resolve(program, cwd);
  // Takes the resolved path, so Resolve must come first; a bare name would be opened in this
  // process's current folder.
  needs.interpreter = InterpreterOf(needs.program);
  needs.library_folders = OurLibraryFolders();
  return needs;
}

LandlockSupport ProbeLandlock() {
  // With the version flag, a null attribute and size 0, the call makes no ruleset and returns the
  // ABI number instead of a descriptor.
  const long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, kVersionFlag);
  if (abi > 0) return {static_cast<int>(abi), ""};
  const int err = errno;
  if (err == ENOSYS) return {0, "this kernel has no Landlock"};
  if (err == EOPNOTSUPP) return {0, "Landlock is not enabled in this kernel (the lsm= boot parameter)"};
  return {0, std::string("Landlock answers: ") + std::strerror(err)};
}

std::uint64_t LandlockHandledRights(int abi) {
  if (abi < 1) return 0;
  // Rights are added by version, so ABI 3 handles bits 0 to 14. kRefer is handled but
  // LandlockRights never grants it, which keeps files from being moved or linked between folders.
  std::uint64_t rights = kAbi1Rights;
  if (abi >= 2) rights |= kRefer;
  if (abi >= 3) rights |= kTruncate;
  if (abi >= 5) rights |= kIoctlDev;
  return rights;
}

std::uint64_t LandlockRights(unsigned allow, int abi, bool folder) {
  std::uint64_t rights = 0;
  if (allow & reach::kRun) rights |= kExecute;
  if (allow & reach::kRead) rights |= kReadFile;
  if (allow & reach::kList) rights |= kReadDir;
  if (allow & reach::kWrite) rights |= kWriteFile | kTruncate;
  if (allow & reach::kMake) rights |= kMakeReg | kMakeDir;
  if (allow & reach::kRemove) rights |= kRemoveFile;
  if (allow & reach::kDevice) rights |= kIoctlDev;
  // Rights the ABI lacks are dropped, as the kernel refuses a rule that goes beyond what the
  // ruleset handles: kWrite at ABI 2 becomes kWriteFile alone.
  rights &= LandlockHandledRights(abi);
  // The kernel also refuses folder rights on a file, so kRead with kList on a file leaves only
  // kReadFile.
  return folder ? rights : rights & kFileRights;
}

Confinement::Confinement(const std::vector<PathRule>& rules, int abi) {
  const RulesetAttr attr{LandlockHandledRights(abi), abi >= 4 ? kTcpRights : 0, abi >= 6 ? kScopes : 0};
  fd_ = static_cast<int>(::syscall(SYS_landlock_create_ruleset, &attr, RulesetAttrSize(abi), 0U));
  if (fd_ < 0) throw RuntimeError(std::string("cannot make a Landlock ruleset: ") + std::strerror(errno));
  for (const auto& rule : rules) {
    // O_PATH names the file without opening it for reading, so no read permission on it is needed.
    const int at = ::open(rule.path.c_str(), O_PATH | O_CLOEXEC);
    if (at < 0) continue;
    struct stat st {};
    landlock_path_beneath_attr beneath{};
    beneath.parent_fd = at;
    beneath.allowed_access = ::fstat(at, &st) == 0 ? LandlockRights(rule.allow, abi, S_ISDIR(st.st_mode)) : 0;
    // The kernel rejects a rule that grants nothing, so one whose rights all fell away is passed
    // over and counts as added.
    const bool added =
        beneath.allowed_access == 0 || ::syscall(SYS_landlock_add_rule, fd_, LANDLOCK_RULE_PATH_BENEATH, &beneath, 0U) == 0;
    // Kept before close(), which may change errno.
    const int err = errno;
    ::close(at);
    if (!added) {
      ::close(fd_);
      // The destructor does not run when a constructor throws, so the ruleset is closed here by
      // hand.
      fd_ = -1;
      throw RuntimeError("cannot confine to " + rule.path + ": " + std::strerror(err));
    }
  }
}

Confinement::~Confinement() {
  if (fd_ >= 0) ::close(fd_);
}

// The source is left at -1, so just one object closes the descriptor.
Confinement::Confinement(Confinement&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

Confinement& Confinement::operator=(Confinement&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

bool EnterConfinement(int ruleset_fd) {
  // The order matters: without no_new_privs the kernel refuses an unprivileged process the second
  // call. That setting stays on even if the second call fails.
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::syscall(SYS_landlock_restrict_self, ruleset_fd, 0U) == 0;
}

}  // namespace kx
