// The program's file system: one host directory, the root, seen by the
// program as "/". Every path is resolved by the host kernel inside the root
// (openat2 with RESOLVE_IN_ROOT): "..", absolute paths and symbolic links,
// also links that point outside or change during the run, never reach
// anything outside it. Paths are absolute from the root or relative to the
// program's current directory; "." and ".." are taken lexically on the path
// text, then the host resolves what remains, symbolic links included, within
// the root.
//
// Files are written whole and atomically: the new contents go to a
// temporary file beside the target, which is renamed over the target only
// when complete, so the target always holds either its old or its new
// contents.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "unique_fd.h"

namespace kiv {

// A file being written: a temporary file in the target's directory, renamed
// over the target by commit(). Dropped without commit, it is removed and the
// target stays as it was.
class PendingFile {
 public:
  PendingFile(UniqueFd dir, std::string leaf, std::string temp, UniqueFd file);
  ~PendingFile();
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  int append(std::span<const uint8_t> bytes);  // 0 or -errno
  int commit();                                // 0 or -errno; the file is gone either way

 private:
  UniqueFd dir_;
  std::string leaf_;
  std::string temp_;
  UniqueFd file_;
};

class Sandbox {
 public:
  // Throws std::runtime_error when the root is not an accessible directory.
  explicit Sandbox(const std::string& root);

  // Results are 0 (or a new host descriptor) on success and -errno on failure.
  int open(std::string_view path, int flags);  // flags as the program's open flags
  int mkdir(std::string_view path);
  int unlink(std::string_view path);
  int rmdir(std::string_view path);
  int chdir(std::string_view path);
  const std::string& cwd() const { return cwd_; }
  int write_file(std::string_view path, std::span<const uint8_t> bytes);
  int begin_file(std::string_view path, std::unique_ptr<PendingFile>* out);

  // The program's path as an absolute path from the root, with "." and ".."
  // taken out: "/" or "/a/b". Exposed for tests.
  std::string normalize(std::string_view path) const;

 private:
  int open_in_root(const std::string& absolute, uint64_t flags, uint64_t mode);
  // The directory that holds the path's last component, and that component.
  int open_parent(std::string_view path, UniqueFd* dir, std::string* leaf);

  UniqueFd root_;
  std::string cwd_ = "/";
};

}  // namespace kiv
