/*
 * Keeps a whole file system in memory and answers calls as Linux would, with a result or a
 * negative errno. The tree of nodes is shared by the simulated processes made from one another,
 * while descriptors, faults, limits and counters belong to one process. A typical call passes the
 * gate, resolves its path or descriptor, checks permissions, announces the change and only then
 * touches the tree. That order lets a test stop the world just before a chosen change and take a
 * copy of the tree as it then stood. The set-up helpers at the end go straight to the tree and
 * throw on failure.
 */
#include "platform/fakes/memory_file_system.h"

#include <algorithm>
#include <cerrno>
#include <deque>
#include <set>
#include <stdexcept>

namespace kx {

namespace {

// Taken off the mode by Open and MakeDir only: 0666 becomes 0644. The set-up helpers store their
// mode without it.
constexpr std::uint32_t kUmask = 022;
// Counted over one whole lookup, not per component: the 41st link followed gives ELOOP, which also
// ends a loop of links.
constexpr int kMostLinks = 40;

// What an inode is on disk. The name lives in the parent's `entries`, so two names may share one
// node, and an open descriptor keeps the node alive after its last name is gone.
struct Node {
  FileKind kind = FileKind::Regular;
  std::string data;  // a file's bytes, a link's target
  std::map<std::string, std::shared_ptr<Node>> entries;
  std::uint32_t mode = 0644;
  std::uint64_t inode = 0;
  std::uint32_t owner = 1000;
  std::uint32_t group = 1000;
  std::int64_t modified_s = 0;
  std::int64_t modified_ns = 0;
  int lock_pid = 0;               // the process holding its fcntl lock
  // Compared by address only. The open files sit in a std::map, whose elements stay in place until
  // erased, so the address identifies one open file.
  const void* flock_by = nullptr;  // the open file holding its flock
};

using NodePtr = std::shared_ptr<Node>;

// Empty parts vanish: "/a//b/" gives a and b, and "/" gives nothing. The leading slash is lost
// too, so a caller that cares about it must look at the path itself.
std::vector<std::string> Components(const std::string& path) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : path) {
    if (c == '/') {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part.push_back(c);
    }
  }
  if (!part.empty()) parts.push_back(part);
  return parts;
}

}  // namespace

// The state that processes share. A process holds it through a shared pointer, so a change made by
// one is seen at once by the others on the same tree.
struct MemoryFileSystem::Tree {
  NodePtr root;
  // The constructor makes the root first, so the root gets inode 2.
  std::uint64_t next_inode = 2;
  int next_pid = 100;
  std::int64_t now_s = 762876420;  // 5 March 1994, 14:07
  // The most bytes the tree may hold in total, not what is free; empty means no limit.
  std::optional<std::int64_t> capacity;
  bool no_replace_rename = true;

  NodePtr NewNode(FileKind kind, std::uint32_t mode) {
    auto node = std::make_shared<Node>();
    node->kind = kind;
    node->mode = mode & 07777;
    node->inode = next_inode++;
    node->modified_s = now_s;
    return node;
  }

  // Adds up file bytes and link targets reachable from the root. `seen` makes a file with two
  // names count once; a file that is unlinked but still open no longer counts.
  std::int64_t Used() const {
    std::set<const Node*> seen;
    std::int64_t used = 0;
    std::vector<const Node*> todo = {root.get()};
    while (!todo.empty()) {
      const Node* n = todo.back();
      todo.pop_back();
      if (!seen.insert(n).second) continue;
      used += static_cast<std::int64_t>(n->data.size());
      for (const auto& [name, child] : n->entries) todo.push_back(child.get());
    }
    return used;
  }

  // A deep copy that shares no node with the original. `made` maps old nodes to new ones, so two
  // names of one file still name one file in the copy.
  std::shared_ptr<Tree> Clone() const {
    auto copy = std::make_shared<Tree>(*this);
    std::map<const Node*, NodePtr> made;
    std::function<NodePtr(const NodePtr&)> clone = [&](const NodePtr& n) {
      if (auto it = made.find(n.get()); it != made.end()) return it->second;
      auto c = std::make_shared<Node>(*n);
      // The lock holders belong to processes of the original tree; kept, these locks could never
      // be released in the copy.
      c->lock_pid = 0;
      c->flock_by = nullptr;
      made[n.get()] = c;
      // The copied map still points at the original's children; each pointer is replaced in place.
      for (auto& [name, child] : c->entries) child = clone(child);
      return c;
    };
    copy->root = clone(root);
    return copy;
  }
};

namespace {

struct OpenFile {
  NodePtr node;
  std::string path;
  int flags = 0;
  std::int64_t pos = 0;
};

// `nth` counts from 1 and `seen` counts only calls that match both the kind and the path part,
// starting when the fault is set.
struct Fault {
  FileCall call;
  long nth;
  int error;
  bool from_then_on;
  std::string path_part;
  long seen = 0;
};

// Where a path leads: the folder that holds its last component, that
// component's name, and the node there (nothing when missing). `error` is
// set when the way there fails; ENOENT with a folder means only the last
// component is missing.
struct Resolved {
  NodePtr parent;
  std::string name;
  NodePtr node;
  std::vector<std::string> real;  // the components from the root
  int error = 0;
};

}  // namespace

// What one simulated process owns. A second process on the same tree starts with no descriptors,
// no faults and zero counts.
struct MemoryFileSystem::Process {
  int pid = 0;
  std::map<int, OpenFile> files;
  // Only ever goes up, so a closed descriptor number is not handed out again and its later use
  // gives EBADF.
  int next_fd = 3;
  std::map<FileCall, long> calls;
  std::vector<Fault> faults;
  std::optional<std::int64_t> size_limit;
  bool root = false;
  long changes = 0;
  long kill_at = 0;  // the change count at which the world stops; 0: never
  std::shared_ptr<Tree> killed;
  std::function<void(FileCall, const std::string&)> on_change;
};

namespace {

using Tree = MemoryFileSystem::Tree;

// `search`: an ordinary user's lookups, which need the execute bit of every
// folder they look in.
Resolved Resolve(const Tree& tree, const std::string& path, bool follow_last, bool search = false) {
  Resolved out;
  if (path.empty()) {
    out.error = ENOENT;
    return out;
  }
  // A name ending in "/" names a folder, through a link too.
  const bool folder_only = path.size() > 1 && path.back() == '/';
  if (folder_only) follow_last = true;
  // The folders walked so far, root at the bottom. "..", which pops one, therefore leads back
  // along the real folders, even after a link has jumped elsewhere.
  std::vector<std::pair<std::string, NodePtr>> stack = {{"", tree.root}};
  const std::vector<std::string> first = Components(path);
  // A queue, because a link's target is put in front of what is left. For /a/l/x with l leading to
  // ../b, the work becomes "..", b, x and the result is /b/x.
  std::deque<std::string> todo(first.begin(), first.end());
  int links = 0;
  while (!todo.empty()) {
    const std::string part = todo.front();
    todo.pop_front();
    const NodePtr& dir = stack.back().second;
    // "." and ".." too look in a folder, never in a file.
    if (dir->kind != FileKind::Directory) {
      out.error = ENOTDIR;
      return out;
    }
    // Tests the owner's execute bit of the folder about to be searched, before "." and ".." too.
    if (search && (dir->mode & 0100) == 0) {
      out.error = EACCES;
      return out;
    }
    if (part == ".") continue;
    if (part == "..") {
      // At the root ".." stays at the root.
      if (stack.size() > 1) stack.pop_back();
      continue;
    }
    // Judged afresh after a link is expanded, so the last part of the target counts as last. A
    // final link that leads nowhere thus yields the target's folder and name, and a create through
    // it makes the target.
    const bool last = todo.empty();
    auto it = dir->entries.find(part);
    if (it == dir->entries.end()) {
      out.error = ENOENT;
      if (last) {
        // Set only for the last component. Callers tell "can be created here" from "the way there
        // is missing" by whether there is a parent.
        out.parent = dir;
        out.name = part;
        for (std::size_t i = 1; i < stack.size(); ++i) out.real.push_back(stack[i].first);
        out.real.push_back(part);
      }
      return out;
    }
    const NodePtr& node = it->second;
    // Links in the middle of a path are followed whatever `follow_last` says; it decides on the
    // final one only.
    if (node->kind == FileKind::Link && (!last || follow_last)) {
      if (++links > kMostLinks) {
        out.error = ELOOP;
        return out;
      }
      const std::vector<std::string> target = Components(node->data);
      todo.insert(todo.begin(), target.begin(), target.end());
      // An absolute target starts again at the root; a relative one goes on from the folder that
      // holds the link.
      if (!node->data.empty() && node->data[0] == '/') stack.resize(1);
      if (target.empty() && last) {
        // A link to "/" or to ".": the folder reached so far.
        break;
      }
      continue;
    }
    if (last) {
      // `dir` refers into `stack`, so it must be copied before the push below, which may move the
      // elements.
      out.parent = dir;
      out.name = part;
    }
    stack.emplace_back(part, node);
  }
  out.node = stack.back().second;
  if (folder_only && out.node->kind != FileKind::Directory) {
    // The node is dropped with the error, so that callers who test only `node` do not take a file
    // for a folder.
    out.node.reset();
    out.error = ENOTDIR;
    return out;
  }
  if (!out.parent) {
    // The path named a folder through "." or ".." or the root itself.
    out.parent = stack.size() > 1 ? stack[stack.size() - 2].second : tree.root;
    out.name = stack.back().first;
  }
  // Starts at 1 to leave out the root's empty name; the root itself gives an empty list, which
  // Join turns into "/".
  for (std::size_t i = 1; i < stack.size(); ++i) out.real.push_back(stack[i].first);
  return out;
}

std::string Join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) out += "/" + p;
  return out.empty() ? "/" : out;
}

// A folder's size is 0 and a link's is the length of its target. The device is the same for every
// node, so the inode alone tells two files of a tree apart.
void Info(const Node& node, FileInfo& info) {
  info.kind = node.kind;
  info.size = static_cast<std::int64_t>(node.data.size());
  info.mode = node.mode;
  info.device = 1;
  info.inode = node.inode;
  info.owner = node.owner;
  info.group = node.group;
  info.modified_s = node.modified_s;
  info.modified_ns = node.modified_ns;
}

}  // namespace

MemoryFileSystem::MemoryFileSystem() : tree_(std::make_shared<Tree>()), process_(std::make_unique<Process>()) {
  tree_->root = tree_->NewNode(FileKind::Directory, 0755);
  process_->pid = tree_->next_pid++;
}

// Joins an existing tree. Lock ownership compares pids, so the caller must pass one that no other
// process on this tree uses.
MemoryFileSystem::MemoryFileSystem(std::shared_ptr<Tree> tree, int pid)
    : tree_(std::move(tree)), process_(std::make_unique<Process>()) {
  process_->pid = pid;
}

MemoryFileSystem::~MemoryFileSystem() {
  // The process ends: its descriptors close and its locks go.
  std::vector<int> fds;
  // The numbers are gathered first because the loop below erases from the map.
  for (const auto& [fd, file] : process_->files) fds.push_back(fd);
  for (int fd : fds) {
    auto it = process_->files.find(fd);
    Node& node = *it->second.node;
    if (node.lock_pid == process_->pid) node.lock_pid = 0;
    if (node.flock_by == &it->second) node.flock_by = nullptr;
    process_->files.erase(it);
  }
}

// Sees the same files and locks as this process but starts as an ordinary user with its own
// descriptors, faults and counters.
std::unique_ptr<MemoryFileSystem> MemoryFileSystem::OtherProcess() const {
  return std::unique_ptr<MemoryFileSystem>(new MemoryFileSystem(tree_, tree_->next_pid++));
}

std::unique_ptr<MemoryFileSystem> MemoryFileSystem::Copy() const {
  auto copy = tree_->Clone();
  // Drawn from the copy's own counter, in a statement of its own: within the call below, the move
  // could empty `copy` before it is read.
  const int pid = copy->next_pid++;
  return std::unique_ptr<MemoryFileSystem>(new MemoryFileSystem(std::move(copy), pid));
}

// `error` is a positive errno, negated when returned. With nth 2 the second matching call fails
// and the third works, unless `from_then_on` is set. An empty `path_part` matches any path.
void MemoryFileSystem::FailCall(FileCall call, long nth, int error, bool from_then_on, std::string path_part) {
  process_->faults.push_back(Fault{call, nth, error, from_then_on, std::move(path_part)});
}

// Includes calls that a fault made fail, but not those refused after the world stopped.
long MemoryFileSystem::Calls(FileCall call) const {
  auto it = process_->calls.find(call);
  return it == process_->calls.end() ? 0 : it->second;
}

void MemoryFileSystem::SetFreeBytes(std::optional<std::int64_t> bytes) {
  // Turns free room into a total: with 300 bytes used and 100 free the capacity is 400. Deleting a
  // file of 50 bytes later makes that room usable again.
  tree_->capacity = bytes ? std::optional<std::int64_t>(tree_->Used() + *bytes) : std::nullopt;
}

void MemoryFileSystem::SetFileSizeLimit(std::optional<std::int64_t> bytes) { process_->size_limit = bytes; }

void MemoryFileSystem::SetNoReplaceRename(bool supported) { tree_->no_replace_rename = supported; }

void MemoryFileSystem::SetRoot(bool root) { process_->root = root; }

long MemoryFileSystem::Changes() const { return process_->changes; }

// Counts from now: after 5 changes, an nth of 1 stops the world at change 6, the next one.
void MemoryFileSystem::KillAtChange(long nth) { process_->kill_at = process_->changes + nth; }

// Hands over the tree as it stood just before the fatal change, under a new pid. The move empties
// the slot, so a second call returns null.
std::unique_ptr<MemoryFileSystem> MemoryFileSystem::TakeKilled() {
  if (!process_->killed) return nullptr;
  auto tree = std::move(process_->killed);
  const int pid = tree->next_pid++;
  return std::unique_ptr<MemoryFileSystem>(new MemoryFileSystem(std::move(tree), pid));
}

// Gated calls fail once this is true, so the count goes no further and the process stays stopped.
bool MemoryFileSystem::Killed() const { return process_->kill_at != 0 && process_->changes >= process_->kill_at; }

// The hook runs before the change is made and before the kill check, so it still sees the old
// tree, even for the change that stops the world.
void MemoryFileSystem::OnChange(std::function<void(FileCall, const std::string&)> hook) {
  process_->on_change = std::move(hook);
}

namespace {

// The gate of every call: EIO once the world has stopped, then the faults
// a test has set. Counts the call.
int Gate(MemoryFileSystem::Tree&, auto& process, bool killed, FileCall call, const std::string& path) {
  if (killed) return -EIO;
  ++process.calls[call];
  for (Fault& fault : process.faults) {
    if (fault.call != call) continue;
    if (!fault.path_part.empty() && path.find(fault.path_part) == std::string::npos) continue;
    // Counted only for faults reached: when an earlier fault in the list fires, the later ones do
    // not see this call.
    ++fault.seen;
    if (fault.seen == fault.nth || (fault.from_then_on && fault.seen > fault.nth)) return -fault.error;
  }
  return 0;
}

}  // namespace

// Returns from the method that uses it. Most methods with a descriptor look it up first, since the
// path matched against the faults comes from the open file.
#define KX_GATE(call, path)                                                    \
  do {                                                                         \
    if (const int gated = Gate(*tree_, *process_, Killed(), (call), (path))) \
      return gated;                                                            \
  } while (false)

// Just before the tree changes: the world may stop here.
#define KX_CHANGE(call, path)                                              \
  do {                                                                     \
    if (process_->on_change) process_->on_change((call), (path));          \
    ++process_->changes;                                                   \
    if (process_->kill_at != 0 && process_->changes == process_->kill_at) { \
      process_->killed = tree_->Clone();                                   \
      return -EIO;                                                         \
    }                                                                      \
  } while (false)

namespace {

// Looks at whatever bit it is given; callers pass the owner's bits (0400, 0200). Root passes
// regardless of the mode.
bool Allowed(const Node& node, std::uint32_t bit, bool root) { return root || (node.mode & bit) != 0; }

}  // namespace

int MemoryFileSystem::Open(const std::string& path, int flags, std::uint32_t mode) {
  using namespace open_flag;
  KX_GATE(FileCall::Open, path);
  // O_EXCL never follows a last link: a link that leads nowhere stands too.
  const bool exclusive = (flags & kCreate) && (flags & kExclusive);
  // With a final link left unfollowed, an exclusive create finds the link itself and fails with
  // EEXIST.
  Resolved r = Resolve(*tree_, path, !(flags & kNoFollow) && !exclusive, !process_->root);
  NodePtr node = r.node;
  // ENOENT with a parent means only the file is missing, which is the create case below; other
  // errors end here.
  if (r.error && !(r.error == ENOENT && r.parent)) return -r.error;
  if (node) {
    // In Linux's order.
    if (exclusive) return -EEXIST;
    if ((flags & kCreate) && node->kind == FileKind::Directory) return -EISDIR;
    if ((flags & kDirectory) && node->kind != FileKind::Directory) return -ENOTDIR;
    // The lookup leaves a final link unfollowed only for kNoFollow or an exclusive create, and the
    // latter has already returned.
    if (node->kind == FileKind::Link) return -ELOOP;
    if (node->kind == FileKind::Directory && (flags & kWrite)) return -EISDIR;
    if ((flags & kRead) && !Allowed(*node, 0400, process_->root)) return -EACCES;
    if ((flags & kWrite) && !Allowed(*node, 0200, process_->root)) return -EACCES;
    // Without write access kTruncate does nothing. A real truncation is a change of its own, so
    // the world can stop before the old bytes go.
    if ((flags & kTruncate) && (flags & kWrite) && node->kind == FileKind::Regular) {
      KX_CHANGE(FileCall::Open, path);
      node->data.clear();
      node->modified_s = tree_->now_s;
    }
  } else {
    if (!(flags & kCreate)) return -ENOENT;
    if (flags & kDirectory) return -ENOENT;
    // A name that ends in "/" is no file's.
    if (path.back() == '/') return -EISDIR;
    // Creating needs write permission on the folder. The new file's own mode is not checked, so a
    // file created as 0400 can still be written through this descriptor.
    if (!Allowed(*r.parent, 0200, process_->root)) return -EACCES;
    // Placed after the refusals, so that a refused open neither counts as a change nor calls the
    // hook.
    KX_CHANGE(FileCall::Open, path);
    node = tree_->NewNode(FileKind::Regular, mode & ~kUmask);
    r.parent->entries[r.name] = node;
    r.parent->modified_s = tree_->now_s;
  }
  const int fd = process_->next_fd++;
  process_->files[fd] = OpenFile{node, path, flags, 0};
  return fd;
}

// Counts itself instead of passing the gate, so faults are not looked up here. After the world has
// stopped the descriptor stays open.
int MemoryFileSystem::Close(int fd) {
  auto it = process_->files.find(fd);
  if (it == process_->files.end()) return -EBADF;
  if (Killed()) return -EIO;
  ++process_->calls[FileCall::Close];
  Node& node = *it->second.node;
  // A process's fcntl locks on a file go with any of its descriptors.
  if (node.lock_pid == process_->pid) node.lock_pid = 0;
  if (node.flock_by == &it->second) node.flock_by = nullptr;
  // Comes last: this may drop the final reference to an unlinked file, and `node` refers into it.
  process_->files.erase(it);
  return 0;
}

namespace {

// The pointer stays good until that descriptor is closed, even when others are opened or closed.
// LockFolder relies on this.
OpenFile* Descriptor(std::map<int, OpenFile>& files, int fd) {
  auto it = files.find(fd);
  return it == files.end() ? nullptr : &it->second;
}

// Shared by the reading calls. At or past the end it gives 0; near the end it gives a short count:
// 10 bytes, offset 8 and room for 5 gives 2.
long long CopyOut(const Node& node, std::int64_t offset, std::span<char> into) {
  if (node.kind == FileKind::Directory) return -EISDIR;
  if (offset < 0) return -EINVAL;
  const auto size = static_cast<std::int64_t>(node.data.size());
  if (offset >= size) return 0;
  const std::size_t n = std::min<std::size_t>(into.size(), static_cast<std::size_t>(size - offset));
  std::copy_n(node.data.data() + offset, n, into.data());
  return static_cast<long long>(n);
}

}  // namespace

long long MemoryFileSystem::Read(int fd, std::span<char> into) {
  OpenFile* f = Descriptor(process_->files, fd);
  if (!f) return -EBADF;
  KX_GATE(FileCall::Read, f->path);
  if (!(f->flags & open_flag::kRead)) return -EBADF;
  const long long n = CopyOut(*f->node, f->pos, into);
  // Errors and end of file leave the position where it was.
  if (n > 0) f->pos += n;
  return n;
}

// Leaves the descriptor's position alone, and shares the Read count and faults with Read.
long long MemoryFileSystem::ReadAt(int fd, std::int64_t offset, std::span<char> into) const {
  OpenFile* f = Descriptor(process_->files, fd);
  if (!f) return -EBADF;
  KX_GATE(FileCall::Read, f->path);
  if (!(f->flags & open_flag::kRead)) return -EBADF;
  return CopyOut(*f->node, offset, into);
}

namespace {

// How many of `want` bytes written at `offset` fit the disk and the size
// limit; the error when none does.
long long Fits(const MemoryFileSystem::Tree& tree, const std::optional<std::int64_t>& limit, const Node& node,
               std::int64_t offset, std::size_t want) {
  // A write across the limit is cut short: limit 100, offset 90, 20 bytes gives 10. Only one that
  // starts at or past the limit fails.
  std::int64_t end = offset + static_cast<std::int64_t>(want);
  if (limit && end > *limit) {
    if (offset >= *limit) return -EFBIG;
    end = *limit;
  }
  const auto size = static_cast<std::int64_t>(node.data.size());
  // Only growth takes room, and a gap before `offset` counts as growth. Size 10, room 5, offset 8
  // and 20 bytes: the end is cut from 28 to 15, so 7 bytes fit. With no room at all, 2 bytes still
  // fit over the old ones.
  if (tree.capacity && end > size) {
    const std::int64_t room = *tree.capacity - tree.Used();
    if (end - size > room) {
      end = size + std::max<std::int64_t>(room, 0);
      if (end <= offset) return -ENOSPC;
    }
  }
  return end - offset;
}

// A gap is filled with zero bytes: writing 2 bytes at offset 5 of a 3-byte file gives 7 bytes,
// with bytes 3 and 4 zero. The caller must have checked the offset and the room.
void Put(Node& node, std::int64_t offset, std::string_view bytes, std::int64_t now) {
  const auto end = static_cast<std::size_t>(offset) + bytes.size();
  if (node.data.size() < end) node.data.resize(end, '\0');
  std::copy(bytes.begin(), bytes.end(), node.data.begin() + offset);
  node.modified_s = now;
}

}  // namespace

long long MemoryFileSystem::Write(int fd, std::string_view bytes) {
  OpenFile* f = Descriptor(process_->files, fd);
  if (!f) return -EBADF;
  // The position has to move to the end first, so that adding the count afterwards leaves it
  // behind the new bytes.
  if (f->flags & open_flag::kAppend) f->pos = static_cast<std::int64_t>(f->node->data.size());
  // WriteAt does the gating and the change count; doing either here as well would count one write
  // twice.
  const long long n = WriteAt(fd, f->pos, bytes);
  if (n > 0) f->pos += n;
  return n;
}

long long MemoryFileSystem::WriteAt(int fd, std::int64_t offset, std::string_view bytes) {
  OpenFile* f = Descriptor(process_->files, fd);
  if (!f) return -EBADF;
  KX_GATE(FileCall::Write, f->path);
  if (!(f->flags & open_flag::kWrite)) return -EBADF;
  if (offset < 0) return -EINVAL;
  // Linux writes at the end under O_APPEND, whatever the offset.
  if (f->flags & open_flag::kAppend) offset = static_cast<std::int64_t>(f->node->data.size());
  // An empty write is no change: it keeps the modification time and cannot trigger a kill.
  if (bytes.empty()) return 0;
  const long long fits = Fits(*tree_, process_->size_limit, *f->node, offset, bytes.size());
  if (fits < 0) return fits;
  KX_CHANGE(FileCall::Write, f->path);
  // Stores only what fits and returns that count, so callers must be ready for a short write.
  Put(*f->node, offset, bytes.substr(0, static_cast<std::size_t>(fits)), tree_->now_s);
  return fits;
}

int MemoryFileSystem::Truncate(int fd, std::int64_t size) {
  OpenFile* f = Descriptor(process_->files, fd);
  if (!f) return -EBADF;
  KX_GATE(FileCall::Truncate, f->path);
  // A descriptor without write access gives EINVAL here, where the write calls give EBADF.
  if (!(f->flags & open_flag::kWrite)) return -EINVAL;
  if (size < 0) return -EINVAL;
  // The limit refuses growth only.
  if (process_->size_limit && size > *process_->size_limit && size > static_cast<std::int64_t>(f->node->data.size()))
    return -EFBIG;
  // Shrinking or keeping the size works on a full disk; growth must fit whole, for unlike a write
  // it is never done in part.
  if (tree_->capacity && size > static_cast<std::int64_t>(f->node->data.size()) &&
      size - static_cast<std::int64_t>(f->node->data.size()) > *tree_->capacity - tree_->Used())
    return -ENOSPC;
  KX_CHANGE(FileCall::Truncate, f->path);
  f->node->data.resize(static_cast<std::size_t>(size), '\0');
  f->node->modified_s = tree_->now_s;
  return 0;
}

// Nothing is held back to be flushed: the tree kept at a kill holds earlier writes whether they
// were synced or not. The call is there to be counted and to be made to fail.
int MemoryFileSystem::Sync(int fd) {
  OpenFile* f = Descriptor(process_->files, fd);
  if (!f) return -EBADF;
  KX_GATE(FileCall::Sync, f->path);
  return 0;
}

// Returns how much was copied, which may be less than asked, so callers loop until 0, the end of
// the source. It counts as a Write on the destination's path.
long long MemoryFileSystem::CopyRange(int from_fd, std::int64_t from, int to_fd, std::int64_t to, std::size_t count) {
  OpenFile* in = Descriptor(process_->files, from_fd);
  OpenFile* out = Descriptor(process_->files, to_fd);
  if (!in || !out) return -EBADF;
  KX_GATE(FileCall::Write, out->path);
  if (!(in->flags & open_flag::kRead) || !(out->flags & open_flag::kWrite) || (out->flags & open_flag::kAppend))
    return -EBADF;
  // At most 1048576 bytes a call. The buffer also keeps the source bytes apart while the
  // destination is resized, should both be one file.
  std::string piece(std::min<std::size_t>(count, 1 << 20), '\0');
  const long long got = CopyOut(*in->node, from, piece);
  if (got <= 0) return got;
  const long long fits = Fits(*tree_, process_->size_limit, *out->node, to, static_cast<std::size_t>(got));
  if (fits < 0) return fits;
  KX_CHANGE(FileCall::Write, out->path);
  Put(*out->node, to, std::string_view(piece).substr(0, static_cast<std::size_t>(fits)), tree_->now_s);
  return fits;
}

// Goes by the open node, so it still answers after the file was renamed or unlinked.
int MemoryFileSystem::StatFd(int fd, FileInfo& info) const {
  OpenFile* f = Descriptor(process_->files, fd);
  if (!f) return -EBADF;
  KX_GATE(FileCall::Stat, f->path);
  Info(*f->node, info);
  return 0;
}

int MemoryFileSystem::Stat(const std::string& path, FileInfo& info) const {
  KX_GATE(FileCall::Stat, path);
  const Resolved r = Resolve(*tree_, path, true, !process_->root);
  if (r.error) return -r.error;
  Info(*r.node, info);
  return 0;
}

// Describes a final link itself, where Stat describes what it leads to.
int MemoryFileSystem::LinkStat(const std::string& path, FileInfo& info) const {
  KX_GATE(FileCall::Stat, path);
  const Resolved r = Resolve(*tree_, path, false, !process_->root);
  if (r.error) return -r.error;
  Info(*r.node, info);
  return 0;
}

int MemoryFileSystem::RealPath(const std::string& path, std::string& real) const {
  KX_GATE(FileCall::RealPath, path);
  const Resolved r = Resolve(*tree_, path, true, !process_->root);
  if (r.error) return -r.error;
  // Written on success only; with an error the caller's string is unchanged.
  real = Join(r.real);
  return 0;
}

int MemoryFileSystem::List(const std::string& path, std::vector<std::string>& names) const {
  KX_GATE(FileCall::List, path);
  const Resolved r = Resolve(*tree_, path, true, !process_->root);
  if (r.error) return -r.error;
  if (r.node->kind != FileKind::Directory) return -ENOTDIR;
  if (!Allowed(*r.node, 0400, process_->root)) return -EACCES;
  // Cleared only after the checks, so a failed call keeps the caller's list. The names come out
  // sorted, from the map, without "." and "..".
  names.clear();
  for (const auto& [name, node] : r.node->entries) names.push_back(name);
  return 0;
}

int MemoryFileSystem::CanExecute(const std::string& path) const {
  KX_GATE(FileCall::Access, path);
  const Resolved r = Resolve(*tree_, path, true, !process_->root);
  if (r.error) return -r.error;
  // Root needs an execute bit on a file; the owner (every file's here) its own.
  return (r.node->mode & (process_->root ? 0111 : 0100)) != 0 ? 0 : -EACCES;
}

int MemoryFileSystem::Rename(const std::string& from, const std::string& to, bool replace) {
  KX_GATE(FileCall::Rename, from);
  // Refused before the names are looked up, so a caller can tell a missing feature (EINVAL) from a
  // name that stands (EEXIST).
  if (!replace && !tree_->no_replace_rename) return -EINVAL;
  const Resolved a = Resolve(*tree_, from, false, !process_->root);
  if (a.error) return -a.error;
  // The final link is not followed on either side: a link is moved or replaced itself, and what it
  // leads to stays.
  const Resolved b = Resolve(*tree_, to, false, !process_->root);
  if (b.error && !(b.error == ENOENT && b.parent)) return -b.error;
  if (a.node == tree_->root) return -EBUSY;
  // In Linux's order: a name that stands, a folder into itself, two names of
  // one file (nothing to do), then the permissions.
  if (b.node && !replace) return -EEXIST;
  // Compares real paths, so links cannot hide the case: moving /a to /a/b has the list (a) at the
  // start of (a, b). It would cut the folder loose from the root.
  if (a.node->kind == FileKind::Directory && b.real.size() > a.real.size() &&
      std::equal(a.real.begin(), a.real.end(), b.real.begin()))
    return -EINVAL;
  if (b.node == a.node) return 0;
  if (!Allowed(*a.parent, 0200, process_->root) || !Allowed(*b.parent, 0200, process_->root)) return -EACCES;
  // A folder may replace only an empty folder, and a file only something that is not a folder.
  if (b.node) {
    if (a.node->kind == FileKind::Directory && b.node->kind != FileKind::Directory) return -ENOTDIR;
    if (a.node->kind != FileKind::Directory && b.node->kind == FileKind::Directory) return -EISDIR;
    if (b.node->kind == FileKind::Directory && !b.node->entries.empty()) return -ENOTEMPTY;
  }
  // The whole rename is one change: a killed tree shows the old state, never one with neither
  // name.
  KX_CHANGE(FileCall::Rename, to);
  NodePtr moving = a.node;
  a.parent->entries.erase(a.name);
  b.parent->entries[b.name] = moving;
  a.parent->modified_s = b.parent->modified_s = tree_->now_s;
  return 0;
}

int MemoryFileSystem::Link(const std::string& existing, const std::string& name) {
  KX_GATE(FileCall::Link, name);
  // A final link is not followed, so the new name becomes a second name of the link itself.
  const Resolved a = Resolve(*tree_, existing, false, !process_->root);
  if (a.error) return -a.error;
  if (a.node->kind == FileKind::Directory) return -EPERM;
  const Resolved b = Resolve(*tree_, name, false, !process_->root);
  if (b.node) return -EEXIST;
  if (!b.parent) return -b.error;
  if (!Allowed(*b.parent, 0200, process_->root)) return -EACCES;
  KX_CHANGE(FileCall::Link, name);
  // Both names now share one node: bytes written through one show through the other, and Used
  // counts them once.
  b.parent->entries[b.name] = a.node;
  return 0;
}

// The target is stored as given and not looked up, so it may lead nowhere. Counts and faults go
// under FileCall::Link, as for hard links.
int MemoryFileSystem::Symlink(const std::string& target, const std::string& name) {
  KX_GATE(FileCall::Link, name);
  const Resolved r = Resolve(*tree_, name, false);
  if (r.node) return -EEXIST;
  if (!r.parent) return -r.error;
  if (!Allowed(*r.parent, 0200, process_->root)) return -EACCES;
  KX_CHANGE(FileCall::Link, name);
  NodePtr link = tree_->NewNode(FileKind::Link, 0777);
  link->data = target;
  r.parent->entries[r.name] = link;
  return 0;
}

// Takes away the name only. Other names and open descriptors keep the node and its bytes.
int MemoryFileSystem::Unlink(const std::string& path) {
  KX_GATE(FileCall::Unlink, path);
  const Resolved r = Resolve(*tree_, path, false, !process_->root);
  if (r.error) return -r.error;
  if (r.node->kind == FileKind::Directory) return -EISDIR;
  if (!Allowed(*r.parent, 0200, process_->root)) return -EACCES;
  KX_CHANGE(FileCall::Unlink, path);
  r.parent->entries.erase(r.name);
  r.parent->modified_s = tree_->now_s;
  return 0;
}

int MemoryFileSystem::MakeDir(const std::string& path, std::uint32_t mode) {
  KX_GATE(FileCall::MakeDir, path);
  // A trailing slash does no harm: for a missing "x/" the lookup still gives the folder and the
  // name x.
  const Resolved r = Resolve(*tree_, path, false, !process_->root);
  if (r.node) return -EEXIST;
  if (!r.parent) return -r.error;
  if (!Allowed(*r.parent, 0200, process_->root)) return -EACCES;
  KX_CHANGE(FileCall::MakeDir, path);
  r.parent->entries[r.name] = tree_->NewNode(FileKind::Directory, mode & ~kUmask);
  return 0;
}

int MemoryFileSystem::RemoveDir(const std::string& path) {
  KX_GATE(FileCall::RemoveDir, path);
  const Resolved r = Resolve(*tree_, path, false, !process_->root);
  if (r.error) return -r.error;
  if (r.node->kind != FileKind::Directory) return -ENOTDIR;
  if (r.node == tree_->root) return -EBUSY;
  // Only an empty folder goes, so no subtree is lost here; the set-up helper Remove has no such
  // check.
  if (!r.node->entries.empty()) return -ENOTEMPTY;
  if (!Allowed(*r.parent, 0200, process_->root)) return -EACCES;
  KX_CHANGE(FileCall::RemoveDir, path);
  r.parent->entries.erase(r.name);
  return 0;
}

int MemoryFileSystem::SetMode(int fd, std::uint32_t mode) {
  OpenFile* f = Descriptor(process_->files, fd);
  if (!f) return -EBADF;
  KX_GATE(FileCall::Attributes, f->path);
  KX_CHANGE(FileCall::Attributes, f->path);
  // The mode is taken as given, without the umask, and keeps the set-id and sticky bits (07777).
  f->node->mode = mode & 07777;
  return 0;
}

int MemoryFileSystem::SetOwner(int fd, std::uint32_t owner, std::uint32_t group) {
  OpenFile* f = Descriptor(process_->files, fd);
  if (!f) return -EBADF;
  KX_GATE(FileCall::Attributes, f->path);
  // As with chown, -1 leaves that id as it is, so owner and group can be changed apart.
  const auto keep = static_cast<std::uint32_t>(-1);
  // Only root gives a file to another user.
  if (owner != keep && owner != f->node->owner && !process_->root) return -EPERM;
  KX_CHANGE(FileCall::Attributes, f->path);
  if (owner != keep) f->node->owner = owner;
  if (group != keep) f->node->group = group;
  return 0;
}

int MemoryFileSystem::SetModified(const std::string& path, std::int64_t seconds, std::int64_t nanoseconds) {
  KX_GATE(FileCall::Attributes, path);
  const Resolved r = Resolve(*tree_, path, true, !process_->root);
  if (r.error) return -r.error;
  KX_CHANGE(FileCall::Attributes, path);
  r.node->modified_s = seconds;
  r.node->modified_ns = nanoseconds;
  return 0;
}

// Ownership goes by pid: taking the lock again in the same process succeeds, through another
// descriptor too. Nothing here can block, so a wait for another process's lock comes back at once
// with EDEADLK.
int MemoryFileSystem::Lock(int fd, bool wait) {
  OpenFile* f = Descriptor(process_->files, fd);
  if (!f) return -EBADF;
  KX_GATE(FileCall::Lock, f->path);
  if (!(f->flags & open_flag::kWrite)) return -EBADF;
  Node& node = *f->node;
  if (node.lock_pid != 0 && node.lock_pid != process_->pid) return wait ? -EDEADLK : -EAGAIN;
  node.lock_pid = process_->pid;
  return 0;
}

// Returns 1 and the pid when another process holds the lock. For a free lock or the caller's own
// it returns 0 and leaves `pid` unset.
int MemoryFileSystem::LockHolder(int fd, int& pid) const {
  OpenFile* f = Descriptor(process_->files, fd);
  if (!f) return -EBADF;
  KX_GATE(FileCall::Lock, f->path);
  const Node& node = *f->node;
  if (node.lock_pid == 0 || node.lock_pid == process_->pid) return 0;
  pid = node.lock_pid;
  return 1;
}

// Belongs to the open file, not the process: a second descriptor on the same folder is refused
// even within one process.
int MemoryFileSystem::LockFolder(int fd) {
  OpenFile* f = Descriptor(process_->files, fd);
  if (!f) return -EBADF;
  KX_GATE(FileCall::Lock, f->path);
  Node& node = *f->node;
  if (node.flock_by != nullptr && node.flock_by != f) return -EWOULDBLOCK;
  node.flock_by = f;
  return 0;
}

// There is no exec here, so a good descriptor just passes the gate, where the call is counted and
// can be made to fail.
int MemoryFileSystem::KeepAcrossExec(int fd) {
  OpenFile* f = Descriptor(process_->files, fd);
  if (!f) return -EBADF;
  KX_GATE(FileCall::Attributes, f->path);
  return 0;
}

#undef KX_GATE
#undef KX_CHANGE

// Set-up and inspection.

void MemoryFileSystem::MakeDirs(const std::string& path) {
  // This and the helpers below skip the gate, permissions and change count, so a test can prepare
  // or inspect the tree even after the world has stopped.
  NodePtr dir = tree_->root;
  std::string sofar;
  for (const std::string& part : Components(path)) {
    sofar += "/" + part;
    auto it = dir->entries.find(part);
    if (it == dir->entries.end()) {
      it = dir->entries.emplace(part, tree_->NewNode(FileKind::Directory, 0755)).first;
    } else if (it->second->kind == FileKind::Link) {
      // Resolved from the root by the path so far, after which the walk goes on in the folder the
      // link leads to.
      const Resolved r = Resolve(*tree_, sofar, true);
      if (r.error || r.node->kind != FileKind::Directory) throw std::runtime_error("not a folder: " + sofar);
      dir = r.node;
      continue;
    } else if (it->second->kind != FileKind::Directory) {
      throw std::runtime_error("not a folder: " + sofar);
    }
    dir = it->second;
  }
}

void MemoryFileSystem::WriteFile(const std::string& path, std::string_view bytes, std::uint32_t mode) {
  const std::vector<std::string> parts = Components(path);
  if (parts.empty()) throw std::runtime_error("no file name: " + path);
  std::string folder;
  // Written as i + 1 < size to leave out the last part, the file's own name.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) folder += "/" + parts[i];
  MakeDirs(folder);
  // Follows a final link, so the bytes go to its target, which is created when only its last
  // component is missing.
  Resolved r = Resolve(*tree_, path, true);
  if (r.node && r.node->kind != FileKind::Regular) throw std::runtime_error("not a file: " + path);
  if (!r.node) {
    if (!r.parent) throw std::runtime_error("no folder for " + path);
    r.node = tree_->NewNode(FileKind::Regular, mode);
    r.parent->entries[r.name] = r.node;
  }
  // An existing node is kept and refilled, so its other names and open descriptors see the new
  // bytes.
  r.node->data.assign(bytes);
  r.node->mode = mode & 07777;
  r.node->modified_s = tree_->now_s;
}

std::string MemoryFileSystem::ReadFile(const std::string& path) const {
  const Resolved r = Resolve(*tree_, path, true);
  if (r.error || r.node->kind != FileKind::Regular) throw std::runtime_error("no file at " + path);
  return r.node->data;
}

// Does not follow a final link, so a link that leads nowhere exists; IsFile follows it and says
// no.
bool MemoryFileSystem::Exists(const std::string& path) const { return Resolve(*tree_, path, false).error == 0; }

bool MemoryFileSystem::IsFile(const std::string& path) const {
  const Resolved r = Resolve(*tree_, path, true);
  return r.error == 0 && r.node->kind == FileKind::Regular;
}

void MemoryFileSystem::MakeSymlink(const std::string& target, const std::string& path) {
  Resolved r = Resolve(*tree_, path, false);
  if (r.node || !r.parent) throw std::runtime_error("cannot make a link at " + path);
  NodePtr link = tree_->NewNode(FileKind::Link, 0777);
  link->data = target;
  r.parent->entries[r.name] = link;
}

void MemoryFileSystem::ChangeMode(const std::string& path, std::uint32_t mode) {
  const Resolved r = Resolve(*tree_, path, true);
  if (r.error) throw std::runtime_error("nothing at " + path);
  r.node->mode = mode & 07777;
}

// Takes a folder with everything in it. A missing path and the root are quietly left alone, and a
// final link is removed rather than its target.
void MemoryFileSystem::Remove(const std::string& path) {
  const Resolved r = Resolve(*tree_, path, false);
  if (r.error || r.node == tree_->root) return;
  r.parent->entries.erase(r.name);
}

// Replaces whatever stands at `to` without the checks of Rename. `moving` holds the node between
// the erase and the insert.
void MemoryFileSystem::Move(const std::string& from, const std::string& to) {
  const Resolved a = Resolve(*tree_, from, false);
  const Resolved b = Resolve(*tree_, to, false);
  if (a.error || !b.parent) throw std::runtime_error("cannot move " + from + " to " + to);
  NodePtr moving = a.node;
  a.parent->entries.erase(a.name);
  b.parent->entries[b.name] = moving;
}

// One entry per descriptor, with the path as it was given to Open, so a file opened twice shows
// twice and a rename does not show.
std::vector<std::string> MemoryFileSystem::OpenPaths() const {
  std::vector<std::string> paths;
  for (const auto& [fd, file] : process_->files) paths.push_back(file.path);
  std::sort(paths.begin(), paths.end());
  return paths;
}

// Keys are relative to `folder`: for /a, the file /a/b/c is "b/c". Links are left out, which also
// keeps the walk from going round in circles. A missing folder gives an empty map.
std::map<std::string, std::string> MemoryFileSystem::FilesBelow(const std::string& folder) const {
  std::map<std::string, std::string> files;
  const Resolved r = Resolve(*tree_, folder, true);
  if (r.error || r.node->kind != FileKind::Directory) return files;
  std::function<void(const Node&, const std::string&)> walk = [&](const Node& dir, const std::string& prefix) {
    for (const auto& [name, node] : dir.entries) {
      if (node->kind == FileKind::Regular) files[prefix + name] = node->data;
      if (node->kind == FileKind::Directory) walk(*node, prefix + name + "/");
    }
  };
  walk(*r.node, "");
  return files;
}

// The clock stands still between calls, so changes made in between get the same time, in all
// processes on this tree.
void MemoryFileSystem::SetTime(std::int64_t seconds) { tree_->now_s = seconds; }

}  // namespace kx
