/*
 * A ring kept as a head index plus a count; pushing onto a full ring drops the oldest event.
 */
#include "gui/event_queue.h"

namespace kiv {

void EventQueue::push(const GuiEvent& event) {
  if (size_ == kCapacity) pop();
  ring_[(head_ + size_) % kCapacity] = event;
  ++size_;
}

void EventQueue::pop() {
  if (size_ == 0) return;
  head_ = (head_ + 1) % kCapacity;
  --size_;
}

}  // namespace kiv
