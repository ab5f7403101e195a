// The viewers' password of --vnc-password-file. It is read from the file
// only, kept in a fixed buffer of its own (never in a growing string that
// could leave copies behind) and wiped when it goes; no message ever
// shows it.
#pragma once

#include <array>
#include <cstddef>
#include <string>

namespace kiv {

class VncPassword {
 public:
  // The protocol's password authentication keys its cipher with the first
  // eight bytes; a longer password would silently count only in part, so
  // it is refused.
  static constexpr size_t kMaxLength = 8;

  VncPassword() = default;
  // The first line of the file (without its line end). Throws
  // std::runtime_error naming the file and the fault: it cannot be read,
  // holds no password, or one that is too long or holds a NUL byte.
  static VncPassword read(const std::string& path);

  VncPassword(VncPassword&& other) noexcept;
  VncPassword& operator=(VncPassword&& other) noexcept;
  VncPassword(const VncPassword&) = delete;
  VncPassword& operator=(const VncPassword&) = delete;
  ~VncPassword() { wipe(); }

  bool empty() const { return text_[0] == '\0'; }
  // NUL-terminated, for the server's password list.
  char* text() { return text_.data(); }

 private:
  void wipe();

  std::array<char, kMaxLength + 1> text_{};
};

}  // namespace kiv
