/*
 * Every path from the program is first made absolute and lexical by normalize, then opened with
 * openat2 relative to the root descriptor under RESOLVE_IN_ROOT, so the host kernel confines the
 * walk. Operations on a name open its parent directory that way and act on the last component with
 * the *at calls. A whole-file write goes through PendingFile: begin_file creates a uniquely named
 * temporary beside the target, append fills it, and commit syncs it and renames it into place; the
 * destructor removes a temporary that was never committed.
 */
#include "sandbox.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "text_format.h"

namespace kiv {

namespace {

// The program's open flags that mean the same to the host (the i386 and
// x86-64 values agree); every other bit is dropped.
constexpr int kPassedOpenFlags = O_ACCMODE | O_CREAT | O_EXCL | O_TRUNC | O_APPEND;
constexpr int kTempAttempts = 16;

// Loops because write may take fewer bytes than asked. An interrupted write is retried; any other
// error returns -errno, and the bytes written before it stay written.
int write_all(int fd, std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return -errno;
    }
    bytes = bytes.subspan(static_cast<size_t>(n));
  }
  return 0;
}

std::string temp_name() {
  uint64_t r = 0;
  // When getrandom fails or comes up short, the process id is mixed into the upper half. The
  // counter makes successive names in one process differ even if the random bytes repeat.
  if (getrandom(&r, sizeof r, 0) != sizeof r) r ^= static_cast<uint64_t>(getpid()) << 32;
  static uint64_t counter = 0;
  return strprintf(".kivtmp.%016llx", static_cast<unsigned long long>(r ^ ++counter));
}

}  // namespace

PendingFile::PendingFile(UniqueFd dir, std::string leaf, std::string temp, UniqueFd file)
    : dir_(std::move(dir)),
      leaf_(std::move(leaf)),
      temp_(std::move(temp)),
      file_(std::move(file)) {}

PendingFile::~PendingFile() {
  if (!temp_.empty()) unlinkat(dir_.get(), temp_.c_str(), 0);
}

int PendingFile::append(std::span<const uint8_t> bytes) {
  if (temp_.empty()) return -EBADF;
  return write_all(file_.get(), bytes);
}

int PendingFile::commit() {
  if (temp_.empty()) return -EBADF;
  int result = 0;
  // The contents reach the disk before the name does.
  if (fsync(file_.get()) != 0 && errno != EINVAL) result = -errno;
  file_.reset();
  if (result == 0 && renameat(dir_.get(), temp_.c_str(), dir_.get(), leaf_.c_str()) != 0)
    result = -errno;
  if (result == 0) {
    // Clearing temp_ keeps the destructor from unlinking the file that now carries the target's
    // name, and it makes any later append or commit return -EBADF.
    temp_.clear();
    // Syncing the directory makes the rename itself durable. Its result is ignored, and commit
    // reports success.
    fsync(dir_.get());
  }
  return result;  // on failure the destructor removes the temporary file
}

Sandbox::Sandbox(const std::string& root) {
  root_.reset(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!root_.valid())
    throw std::runtime_error(
        strprintf("cannot use %s as the root: %s", root.c_str(), std::strerror(errno)));
  // A probe for openat2; the descriptor it opens is not kept.
  UniqueFd probe;
  int fd = open_in_root("/", O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd == -ENOSYS)
    throw std::runtime_error("the host kernel lacks openat2 (Linux 5.6 or later is needed)");
  probe.reset(fd);
}

std::string Sandbox::normalize(std::string_view path) const {
  if (path.empty()) return {};
  std::vector<std::string_view> parts;
  // Splits the text on slashes, dropping empty and "." parts, while ".." removes the last kept
  // part. The loop runs while at <= size, so the final piece after the last slash is always seen.
  auto take = [&parts](std::string_view text) {
    size_t at = 0;
    while (at <= text.size()) {
      size_t slash = text.find('/', at);
      if (slash == std::string_view::npos) slash = text.size();
      std::string_view part = text.substr(at, slash - at);
      if (part == "..") {
        if (!parts.empty()) parts.pop_back();  // ".." at the root stays at the root
      } else if (!part.empty() && part != ".") {
        parts.push_back(part);
      }
      at = slash + 1;
    }
  };
  // A relative path starts from cwd_, which is already normalized. For example, cwd "/a/b" with
  // "../c" keeps a and b, drops b, then adds c, giving "/a/c".
  if (path.front() != '/') take(cwd_);
  take(path);
  std::string out;
  for (std::string_view part : parts) {
    out += '/';
    out += part;
  }
  // Gives "/" when every part cancelled out, as with "/.." or "a/..". Only an empty input yields
  // an empty string, which callers turn into -ENOENT.
  return out.empty() ? "/" : out;
}

int Sandbox::open_in_root(const std::string& absolute, uint64_t flags, uint64_t mode) {
  // openat2 takes a path relative to the root descriptor, so the leading slash is cut and the root
  // itself becomes ".".
  std::string relative = absolute.size() > 1 ? absolute.substr(1) : ".";
  open_how how{};
  how.flags = flags;
  how.mode = mode;
  how.resolve = RESOLVE_IN_ROOT | RESOLVE_NO_MAGICLINKS;
  for (int attempt = 0;; ++attempt) {
    long fd = syscall(SYS_openat2, root_.get(), relative.c_str(), &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    // EAGAIN: a rename raced with the walk; the host asks us to try again.
    if ((errno != EAGAIN && errno != EINTR) || attempt == 8) return -errno;
  }
}

int Sandbox::open_parent(std::string_view path, UniqueFd* dir, std::string* leaf) {
  std::string absolute = normalize(path);
  if (absolute.empty()) return -ENOENT;
  // The root has no parent and no leaf. Callers map -EBUSY to their own error (EEXIST for mkdir,
  // EISDIR for unlink and begin_file), while rmdir passes it on unchanged.
  if (absolute == "/") return -EBUSY;
  size_t slash = absolute.rfind('/');
  *leaf = absolute.substr(slash + 1);
  // For "/a" the slash is at 0, so the parent is the root. For "/a/b" the parent is "/a" and the
  // leaf is "b".
  int fd = open_in_root(slash == 0 ? "/" : absolute.substr(0, slash),
                        O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return fd;
  dir->reset(fd);
  return 0;
}

int Sandbox::open(std::string_view path, int flags) {
  std::string absolute = normalize(path);
  if (absolute.empty()) return -ENOENT;
  return open_in_root(absolute, (flags & kPassedOpenFlags) | O_CLOEXEC | O_NOCTTY,
                      (flags & O_CREAT) ? 0644 : 0);
}

int Sandbox::mkdir(std::string_view path) {
  UniqueFd dir;
  std::string leaf;
  int r = open_parent(path, &dir, &leaf);
  if (r < 0) return r == -EBUSY ? -EEXIST : r;
  return mkdirat(dir.get(), leaf.c_str(), 0755) == 0 ? 0 : -errno;
}

int Sandbox::unlink(std::string_view path) {
  UniqueFd dir;
  std::string leaf;
  int r = open_parent(path, &dir, &leaf);
  if (r < 0) return r == -EBUSY ? -EISDIR : r;
  return unlinkat(dir.get(), leaf.c_str(), 0) == 0 ? 0 : -errno;
}

int Sandbox::rmdir(std::string_view path) {
  UniqueFd dir;
  std::string leaf;
  int r = open_parent(path, &dir, &leaf);
  if (r < 0) return r;
  return unlinkat(dir.get(), leaf.c_str(), AT_REMOVEDIR) == 0 ? 0 : -errno;
}

int Sandbox::chdir(std::string_view path) {
  std::string absolute = normalize(path);
  if (absolute.empty()) return -ENOENT;
  // The directory is opened only to show that it exists and can be reached within the root. cwd_
  // changes only after that succeeds, so a failed chdir leaves it as it was.
  int fd = open_in_root(absolute, O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return fd;
  ::close(fd);
  cwd_ = absolute;
  return 0;
}

int Sandbox::begin_file(std::string_view path, std::unique_ptr<PendingFile>* out) {
  UniqueFd dir;
  std::string leaf;
  int r = open_parent(path, &dir, &leaf);
  if (r < 0) return r == -EBUSY ? -EISDIR : r;
  struct stat st;
  mode_t mode = 0644;
  // fstatat does not follow a link at the leaf, so a link or any other file that is not regular
  // keeps the default mode 0644.
  if (fstatat(dir.get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISDIR(st.st_mode)) return -EISDIR;
    if (S_ISREG(st.st_mode)) mode = st.st_mode & 07777;  // a replaced file keeps its mode
  }
  for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
    std::string temp = temp_name();
    int fd =
        openat(dir.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return -errno;
    }
    fchmod(fd, mode);
    *out = std::make_unique<PendingFile>(std::move(dir), std::move(leaf), std::move(temp),
                                         UniqueFd(fd));
    return 0;
  }
  return -EEXIST;
}

// An early return destroys the PendingFile, which removes the temporary and leaves the target
// unchanged.
int Sandbox::write_file(std::string_view path, std::span<const uint8_t> bytes) {
  std::unique_ptr<PendingFile> file;
  int r = begin_file(path, &file);
  if (r < 0) return r;
  r = file->append(bytes);
  if (r < 0) return r;
  return file->commit();
}

}  // namespace kiv
