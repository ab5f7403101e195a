// Lets a stop request (a signal to kivhost) cut short the host waits that a
// kernel call makes on the program's behalf: sleeping, reading input and
// writing console output.
#pragma once

#include <poll.h>

#include <cstdint>

#include "unique_fd.h"

namespace kiv {

class Interrupter {
 public:
  Interrupter();
  void trigger();  // safe from any thread
  bool triggered() const;
  // Waits until fd is readable (true) or a stop is triggered (false).
  bool wait_readable(int fd) const { return wait_ready(fd, POLLIN); }
  // Waits until fd can take more output (true) or a stop is triggered (false).
  bool wait_writable(int fd) const { return wait_ready(fd, POLLOUT); }
  // Sleeps for the time given; false when cut short by a stop.
  bool sleep_for(uint64_t nanoseconds) const;

 private:
  bool wait_ready(int fd, short events) const;

  UniqueFd event_;
};

}  // namespace kiv
