/*
 * Wakes waiting threads through a nonblocking eventfd: trigger adds to its counter, and the other
 * methods only poll it, never read it, so once triggered it stays triggered.
 */
#include "interrupter.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>

#include <cerrno>
#include <stdexcept>

namespace kiv {

namespace {

uint64_t monotonic_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec);
}

}  // namespace

Interrupter::Interrupter() : event_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (!event_.valid()) throw std::runtime_error("cannot create an eventfd");
}

void Interrupter::trigger() {
  uint64_t one = 1;
  // A failed write is ignored: the eventfd wakes waiters while its counter is nonzero.
  [[maybe_unused]] ssize_t n = ::write(event_.get(), &one, sizeof one);
}

bool Interrupter::triggered() const {
  pollfd p{event_.get(), POLLIN, 0};
  return poll(&p, 1, 0) > 0;
}

bool Interrupter::wait_ready(int fd, short events) const {
  pollfd p[2] = {{event_.get(), POLLIN, 0}, {fd, events, 0}};
  for (;;) {
    int n = poll(p, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    // The interrupt wins when both are ready, and a poll error also returns false.
    if (n < 0 || (p[0].revents & POLLIN)) return false;
    if (p[1].revents) return true;  // ready, end of input or error: read() or write() tells
  }
}

bool Interrupter::sleep_for(uint64_t nanoseconds) const {
  uint64_t deadline = monotonic_ns() + nanoseconds;
  pollfd p{event_.get(), POLLIN, 0};
  for (;;) {
    uint64_t now = monotonic_ns();
    // The deadline is on the monotonic clock, so a wait cut short by a signal resumes with only
    // the time left.
    if (now >= deadline) return true;
    uint64_t left = deadline - now;
    timespec ts{static_cast<time_t>(left / 1000000000u), static_cast<long>(left % 1000000000u)};
    int n = ppoll(&p, 1, &ts, nullptr);
    if (n > 0) return false;
  }
}

}  // namespace kiv
