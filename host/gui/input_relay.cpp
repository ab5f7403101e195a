/*
 * A mutex guards the deque. push appends and then wakes one waiter. drain copies out every event
 * and empties the queue.
 */
#include "gui/input_relay.h"

#include <chrono>

namespace kiv {

void InputRelay::push(const GuiEvent& event) {
  {
    std::lock_guard lock(mutex_);
    if (events_.size() == EventQueue::kCapacity) events_.pop_front();
    events_.push_back(event);
  }
  // Notified after the lock is released, so the woken thread need not block on the mutex.
  arrived_.notify_one();
}

std::vector<GuiEvent> InputRelay::drain() {
  std::lock_guard lock(mutex_);
  std::vector<GuiEvent> taken(events_.begin(), events_.end());
  events_.clear();
  return taken;
}

void InputRelay::wait(int timeout_ms) {
  std::unique_lock lock(mutex_);
  arrived_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return !events_.empty(); });
}

}  // namespace kiv
