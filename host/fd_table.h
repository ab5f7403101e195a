// The program's descriptors: 0 reads the host's standard input, 1 writes to
// the host's standard output, 2 to its standard error; opened files get the
// lowest free number.
#pragma once

#include <optional>
#include <vector>

#include "unique_fd.h"

namespace kiv {

enum class FdKind { kConsoleIn, kConsoleOut, kConsoleErr, kFile };

struct OpenFile {
  FdKind kind;
  UniqueFd host;  // kFile only
};

class FdTable {
 public:
  // The most descriptors a program may hold open at once.
  static constexpr int kMaxDescriptors = 256;

  FdTable();
  int add(OpenFile file);  // the new descriptor, or -EMFILE
  OpenFile* get(int fd);   // null when fd is not open
  int close(int fd);       // 0 or -EBADF

 private:
  std::vector<std::optional<OpenFile>> slots_;
};

}  // namespace kiv
