/*
 * Descriptor numbers index a vector of optional slots; construction fills 0 to 2 with the console,
 * add reuses the lowest empty slot before growing, and close empties a slot without shrinking.
 */
#include "fd_table.h"

#include <cerrno>

namespace kiv {

FdTable::FdTable() {
  slots_.emplace_back(OpenFile{FdKind::kConsoleIn, {}});
  slots_.emplace_back(OpenFile{FdKind::kConsoleOut, {}});
  slots_.emplace_back(OpenFile{FdKind::kConsoleErr, {}});
}

int FdTable::add(OpenFile file) {
  for (size_t i = 0; i < slots_.size(); ++i) {
    if (!slots_[i]) {
      slots_[i] = std::move(file);
      return static_cast<int>(i);
    }
  }
  // The console slots count toward the limit.
  if (slots_.size() >= kMaxDescriptors) return -EMFILE;
  slots_.emplace_back(std::move(file));
  return static_cast<int>(slots_.size() - 1);
}

OpenFile* FdTable::get(int fd) {
  if (fd < 0 || static_cast<size_t>(fd) >= slots_.size() || !slots_[fd]) return nullptr;
  return &*slots_[fd];
}

int FdTable::close(int fd) {
  if (!get(fd)) return -EBADF;
  slots_[fd].reset();
  return 0;
}

}  // namespace kiv
