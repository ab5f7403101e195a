// Preloaded into kivhost by the data-safety tests (LD_PRELOAD): stops the
// process with SIGSTOP right before the n-th call of one C library
// function, so that the test can kill it with SIGKILL at exactly that
// point of a file replacement. KIV_STOP_AT=NAME:N chooses the point; NAME
// is openat, write, fsync or renameat. Writes count only on descriptors
// above 2 (the files, not the console). kivhost itself knows nothing of it.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

long g_calls = 0;

// Stops here when this is the chosen call of `name`.
void maybe_stop(const char* name) {
  const char* at = std::getenv("KIV_STOP_AT");
  if (!at) return;
  const char* colon = std::strchr(at, ':');
  if (!colon || std::strncmp(at, name, static_cast<size_t>(colon - at)) != 0 ||
      name[colon - at] != '\0')
    return;
  if (++g_calls == std::atol(colon + 1)) raise(SIGSTOP);
}

template <typename Fn>
Fn next(const char* name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

int open_at(const char* which, int dir, const char* path, int flags, va_list args) {
  mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? static_cast<mode_t>(va_arg(args, int)) : 0;
  maybe_stop("openat");
  static auto real = next<int (*)(int, const char*, int, ...)>(which);
  return real(dir, path, flags, mode);
}

}  // namespace

extern "C" {

ssize_t write(int fd, const void* bytes, size_t count) {
  static auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
  if (fd > 2) maybe_stop("write");
  return real(fd, bytes, count);
}

int fsync(int fd) {
  static auto real = next<int (*)(int)>("fsync");
  maybe_stop("fsync");
  return real(fd);
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  static auto real = next<int (*)(int, const char*, int, const char*)>("renameat");
  maybe_stop("renameat");
  return real(from_dir, from, to_dir, to);
}

int openat(int dir, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  int fd = open_at("openat", dir, path, flags, args);
  va_end(args);
  return fd;
}

int openat64(int dir, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  int fd = open_at("openat64", dir, path, flags, args);
  va_end(args);
  return fd;
}

}  // extern "C"
