/*
 * Reads the viewers' password from a file into a VncPassword's fixed buffer: read_small_file fills
 * a stack buffer, read keeps its first line, and explicit_bzero wipes that buffer and every
 * moved-from password, on failure too.
 */
#include "gui/vnc_password.h"

#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "unique_fd.h"

namespace kiv {

namespace {

// More than any password line needs; a bigger file is not a password file.
constexpr size_t kMaxFileBytes = 4096;

[[noreturn]] void fail(const std::string& path, const std::string& what) {
  throw std::runtime_error("--vnc-password-file " + path + ": " + what);
}

[[noreturn]] void fail_errno(const std::string& path, const char* what) {
  int error = errno;
  fail(path, std::string(what) + ": " + std::strerror(error));
}

// Reads the whole (small) file into buf; its length.
size_t read_small_file(const std::string& path, char* buf, size_t size) {
  // Any readable file will do, a pipe too (a password handed over by a
  // shell's process substitution never rests on disk).
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!fd.valid()) fail_errno(path, "cannot open it");
  size_t used = 0;
  // The buffer is one byte bigger than any accepted file: a read that fills it means the file is
  // too big, so 4096 bytes of buffer admit at most 4095.
  while (used < size) {
    ssize_t n = ::read(fd.get(), buf + used, size - used);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail_errno(path, "cannot read it");
    if (n == 0) return used;
    used += static_cast<size_t>(n);
  }
  fail(path, "larger than " + std::to_string(kMaxFileBytes - 1) +
                 " bytes; a password file holds one short line");
}

}  // namespace

VncPassword VncPassword::read(const std::string& path) {
  char buf[kMaxFileBytes];
  VncPassword password;
  try {
    size_t size = read_small_file(path, buf, sizeof buf);
    const char* end = static_cast<const char*>(std::memchr(buf, '\n', size));
    size_t length = end ? static_cast<size_t>(end - buf) : size;
    // A CRLF line end loses its CR too, so "secret\r\n" gives length 6.
    if (length > 0 && buf[length - 1] == '\r') --length;
    if (length == 0) fail(path, "holds no password (its first line is empty)");
    // The password goes to the server NUL-terminated, so a NUL inside would cut it short.
    if (std::memchr(buf, '\0', length)) fail(path, "the password holds a NUL byte");
    if (length > kMaxLength)
      fail(path, "the password is longer than " + std::to_string(kMaxLength) +
                     " characters; VNC password authentication uses only the first " +
                     std::to_string(kMaxLength));
    // text_ starts zeroed and holds kMaxLength + 1 bytes, so a copy of at most 8 always leaves a
    // terminating NUL.
    std::memcpy(password.text_.data(), buf, length);
  } catch (...) {
    // The buffer may hold the password even when it is refused, so it is wiped before the error
    // goes on.
    explicit_bzero(buf, sizeof buf);
    throw;
  }
  explicit_bzero(buf, sizeof buf);
  return password;
}

// The source is wiped after the copy, so it then reads as empty.
VncPassword::VncPassword(VncPassword&& other) noexcept : text_(other.text_) {
  other.wipe();
}

VncPassword& VncPassword::operator=(VncPassword&& other) noexcept {
  if (this != &other) {
    text_ = other.text_;
    other.wipe();
  }
  return *this;
}

void VncPassword::wipe() {
  explicit_bzero(text_.data(), text_.size());
}

}  // namespace kiv
