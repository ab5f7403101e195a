// File and descriptor services: console input and output, files in the
// sandboxed root, whole-file and streamed atomic writes, directories.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "kernel.h"

namespace kiv {

namespace {

// Must be called right after the failing host call, before anything else can change errno.
int32_t host_error() {
  return -errno;
}

// Writes all of [data, data + n) to a host descriptor; -errno on failure.
int32_t write_host(int fd, const uint8_t* data, size_t n) {
  // Loops over short writes. An interrupted write is retried; on any other error the earlier bytes
  // are already written.
  while (n > 0) {
    ssize_t w = ::write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return host_error();
    }
    data += w;
    n -= static_cast<size_t>(w);
  }
  return 0;
}

// Console output waits for room with a stop request in view and then
// writes at most PIPE_BUF bytes, which a pipe that polls writable takes
// without blocking: a reader that stops reading cannot keep kivhost from
// stopping on SIGINT or SIGTERM. -EINTR when a stop came first.
int32_t write_console(Kernel& k, int fd, const uint8_t* data, size_t n) {
  while (n > 0) {
    if (!k.interrupter().wait_writable(fd)) return -EINTR;
    ssize_t w = ::write(fd, data, std::min<size_t>(n, PIPE_BUF));
    if (w < 0) {
      // EAGAIN is retried as well, which goes back to waiting for room.
      if (errno == EINTR || errno == EAGAIN) continue;
      return host_error();
    }
    data += w;
    n -= static_cast<size_t>(w);
  }
  return 0;
}

// The console kinds map to kivhost's own standard descriptors; only files carry a host descriptor
// of their own.
int host_fd_of(const OpenFile& file) {
  switch (file.kind) {
    case FdKind::kConsoleIn:
      return STDIN_FILENO;
    case FdKind::kConsoleOut:
      return STDOUT_FILENO;
    case FdKind::kConsoleErr:
      return STDERR_FILENO;
    case FdKind::kFile:
      return file.host.get();
  }
  return -1;
}

int32_t sys_write(Kernel& k, void*, const TrapRegisters& r) {
  OpenFile* file = k.fds().get(static_cast<int32_t>(r.ebx));
  if (!file || file->kind == FdKind::kConsoleIn) return -EBADF;
  uint32_t count = r.edx;
  // The count is returned as an int32_t, so counts above INT32_MAX are refused.
  if (count > INT32_MAX) return -EINVAL;
  // The whole range is checked before any byte is written, so a bad buffer gives -EFAULT with
  // nothing written.
  if (!k.memory().accessible(r.ecx, count, kProtRead)) return -EFAULT;
  int fd = host_fd_of(*file);
  bool console = file->kind != FdKind::kFile;
  int32_t error = 0;
  // The range arrives in pieces, each a host pointer and a length. Returning false ends the walk
  // at the first error.
  k.memory().for_each_piece(r.ecx, count, kProtRead, [&](uint8_t* p, size_t n, size_t) {
    error = console ? write_console(k, fd, p, n) : write_host(fd, p, n);
    return error == 0;
  });
  // On error the result is the error alone, even if earlier pieces were already written.
  return error < 0 ? error : static_cast<int32_t>(count);
}

// Reads into guest memory until count bytes came or the host read ends
// short, so that a file read delivers all that is there; console input
// returns what one host read gives.
int32_t sys_read(Kernel& k, void*, const TrapRegisters& r) {
  OpenFile* file = k.fds().get(static_cast<int32_t>(r.ebx));
  if (!file || file->kind == FdKind::kConsoleOut || file->kind == FdKind::kConsoleErr)
    return -EBADF;
  uint32_t count = r.edx;
  if (count > INT32_MAX) return -EINVAL;
  if (!k.memory().accessible(r.ecx, count, kProtWrite)) return -EFAULT;
  int fd = host_fd_of(*file);
  bool console = file->kind == FdKind::kConsoleIn;
  // The wait happens once, before reading, so a stop request ends a blocked console read with
  // -EINTR. A zero count never waits.
  if (console && count > 0 && !k.interrupter().wait_readable(fd)) return -EINTR;
  int64_t total = 0;
  int32_t error = 0;
  k.memory().for_each_piece(r.ecx, count, kProtWrite, [&](uint8_t* p, size_t n, size_t) {
    while (n > 0) {
      ssize_t got = ::read(fd, p, n);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) error = host_error();
      // A zero read is the end of input, and it ends the walk just as an error does.
      if (got <= 0) return false;
      total += got;
      p += got;
      n -= static_cast<size_t>(got);
      if (console) return false;
    }
    return true;
  });
  // Bytes already read take priority over a later error. With nothing read, the result is the
  // error, or 0 at the end of input.
  return total > 0 ? static_cast<int32_t>(total) : error;
}

int32_t sys_open(Kernel& k, void*, const TrapRegisters& r) {
  std::string path;
  if (int32_t e = k.read_path(r.ebx, &path)) return e;
  // The program's flags are passed as given, and Sandbox::open keeps only the bits it shares with
  // the host.
  int host = k.sandbox().open(path, static_cast<int32_t>(r.ecx));
  if (host < 0) return host;
  return k.fds().add({FdKind::kFile, UniqueFd(host)});
}

int32_t sys_close(Kernel& k, void*, const TrapRegisters& r) {
  return k.fds().close(static_cast<int32_t>(r.ebx));
}

int32_t sys_lseek(Kernel& k, void*, const TrapRegisters& r) {
  OpenFile* file = k.fds().get(static_cast<int32_t>(r.ebx));
  if (!file) return -EBADF;
  if (file->kind != FdKind::kFile) return -ESPIPE;
  // Offset and whence are read as signed 32-bit values, so a negative offset seeks backwards.
  off_t at = ::lseek(file->host.get(), static_cast<int32_t>(r.ecx), static_cast<int32_t>(r.edx));
  if (at < 0) return host_error();
  // A position past INT32_MAX would not fit in the 32-bit result.
  if (at > INT32_MAX) return -EOVERFLOW;
  return static_cast<int32_t>(at);
}

int32_t sys_writefile(Kernel& k, void*, const TrapRegisters& r) {
  std::string path;
  if (int32_t e = k.read_path(r.ebx, &path)) return e;
  // Checked before begin_file, so a bad buffer leaves no temporary file behind.
  if (!k.memory().accessible(r.ecx, r.edx, kProtRead)) return -EFAULT;
  std::unique_ptr<PendingFile> file;
  if (int32_t e = k.sandbox().begin_file(path, &file)) return e;
  int32_t error = 0;
  k.memory().for_each_piece(r.ecx, r.edx, kProtRead, [&](uint8_t* p, size_t n, size_t) {
    error = file->append({p, n});
    return error == 0;
  });
  // Returning here destroys the PendingFile, which removes the temporary and leaves the target as
  // it was.
  if (error < 0) return error;
  return file->commit();
}

// One handler for each Sandbox method that takes only a path. The method is fixed at compile time
// through the template argument.
template <int (Sandbox::*Op)(std::string_view)>
int32_t sys_path_op(Kernel& k, void*, const TrapRegisters& r) {
  std::string path;
  if (int32_t e = k.read_path(r.ebx, &path)) return e;
  return (k.sandbox().*Op)(path);
}

// Stores the current directory and its NUL; the result counts both.
int32_t sys_getcwd(Kernel& k, void*, const TrapRegisters& r) {
  const std::string& cwd = k.sandbox().cwd();
  // For example, cwd "/a" needs 3 bytes, so a buffer of 2 gives -ERANGE and nothing is written.
  if (cwd.size() + 1 > r.ecx) return -ERANGE;
  if (!k.memory().write(r.ebx, cwd.c_str(), static_cast<uint32_t>(cwd.size() + 1))) return -EFAULT;
  return static_cast<int32_t>(cwd.size() + 1);
}

std::unique_ptr<PendingFile>* stream_slot(Kernel& k, uint32_t handle) {
  // A handle is the slot index plus one, from 1 to kMaxStreams, so 0 is never valid. An empty slot
  // is treated like a handle out of range.
  if (handle < 1 || handle > Kernel::kMaxStreams || !k.streams[handle - 1]) return nullptr;
  return &k.streams[handle - 1];
}

int32_t sys_stream_begin(Kernel& k, void*, const TrapRegisters& r) {
  std::string path;
  if (int32_t e = k.read_path(r.ebx, &path)) return e;
  // Takes the lowest free slot. begin_file fills it only on success, so after a failure the slot
  // stays empty.
  for (int i = 0; i < Kernel::kMaxStreams; ++i) {
    if (k.streams[i]) continue;
    if (int32_t e = k.sandbox().begin_file(path, &k.streams[i])) return e;
    return i + 1;
  }
  return -EMFILE;
}

int32_t sys_stream_write(Kernel& k, void*, const TrapRegisters& r) {
  auto* slot = stream_slot(k, r.ebx);
  if (!slot) return -EBADF;
  if (r.edx > INT32_MAX) return -EINVAL;
  if (!k.memory().accessible(r.ecx, r.edx, kProtRead)) return -EFAULT;
  int32_t error = 0;
  k.memory().for_each_piece(r.ecx, r.edx, kProtRead, [&](uint8_t* p, size_t n, size_t) {
    error = (*slot)->append({p, n});
    return error == 0;
  });
  return error < 0 ? error : static_cast<int32_t>(r.edx);
}

int32_t sys_stream_end(Kernel& k, void*, const TrapRegisters& r) {
  auto* slot = stream_slot(k, r.ebx);
  if (!slot) return -EBADF;
  // The slot is cleared whether or not commit succeeds, which frees the handle for a new stream.
  int32_t result = (*slot)->commit();
  slot->reset();
  return result;
}

}  // namespace

void install_file_services(Kernel& k) {
  k.install(KIV_CALL_WRITE, {"write", sys_write, nullptr, "dBu"});
  k.install(KIV_CALL_READ, {"read", sys_read, nullptr, "dRu"});
  k.install(KIV_CALL_OPEN, {"open", sys_open, nullptr, "sxx"});
  k.install(KIV_CALL_CLOSE, {"close", sys_close, nullptr, "d"});
  k.install(KIV_CALL_LSEEK, {"lseek", sys_lseek, nullptr, "ddd"});
  k.install(KIV_CALL_WRITEFILE, {"writefile", sys_writefile, nullptr, "sBu"});
  k.install(KIV_CALL_MKDIR, {"mkdir", sys_path_op<&Sandbox::mkdir>, nullptr, "s"});
  k.install(KIV_CALL_UNLINK, {"unlink", sys_path_op<&Sandbox::unlink>, nullptr, "s"});
  k.install(KIV_CALL_RMDIR, {"rmdir", sys_path_op<&Sandbox::rmdir>, nullptr, "s"});
  k.install(KIV_CALL_CHDIR, {"chdir", sys_path_op<&Sandbox::chdir>, nullptr, "s"});
  k.install(KIV_CALL_GETCWD, {"getcwd", sys_getcwd, nullptr, "Ou-"});
  k.install(KIV_CALL_KIVFS_STREAM_BEGIN, {"kivfs_stream_begin", sys_stream_begin, nullptr, "s"});
  k.install(KIV_CALL_KIVFS_STREAM_WRITE, {"kivfs_stream_write", sys_stream_write, nullptr, "dBu"});
  k.install(KIV_CALL_KIVFS_STREAM_END, {"kivfs_stream_end", sys_stream_end, nullptr, "d"});
}

}  // namespace kiv
