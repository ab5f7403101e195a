// Input events on their way from the thread that serves remote viewers to
// the emulator thread, which hands them to the program's window. Like a
// window's own queue it holds at most EventQueue::kCapacity events and
// drops the oldest past that, so a viewer that floods input costs no more
// memory than one that does not.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#include "gui/event_queue.h"

namespace kiv {

class InputRelay {
 public:
  // Server thread.
  void push(const GuiEvent& event);
  // Emulator thread: every waiting event, oldest first.
  std::vector<GuiEvent> drain();
  // Emulator thread: returns once an event waits, or after timeout_ms.
  void wait(int timeout_ms);

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<GuiEvent> events_;
};

}  // namespace kiv
