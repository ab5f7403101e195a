// A window's input events as the program receives them, and the bounded
// queue that holds them until the program polls.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kiv {

// The 20-byte event record: type, then four 32-bit words. Key events carry
// the key code in the first word; mouse events x, y and the button bits
// (bit 0 left, bit 1 right, bit 2 middle). Unused words are 0.
struct GuiEvent {
  static constexpr int32_t kKey = 1;
  static constexpr int32_t kMouse = 2;

  int32_t type = 0;
  int32_t words[4] = {};

  static GuiEvent key(int32_t code) { return {kKey, {code, 0, 0, 0}}; }
  static GuiEvent mouse(int32_t x, int32_t y, uint32_t buttons) {
    return {kMouse, {x, y, static_cast<int32_t>(buttons), 0}};
  }
  bool operator==(const GuiEvent&) const = default;
};
static_assert(sizeof(GuiEvent) == 20);

// A ring of at most kCapacity events; pushing onto a full queue drops the
// oldest event, so a program that never polls costs no more memory.
class EventQueue {
 public:
  static constexpr size_t kCapacity = 1024;

  bool empty() const { return size_ == 0; }
  size_t size() const { return size_; }
  void push(const GuiEvent& event);
  const GuiEvent& front() const { return ring_[head_]; }
  void pop();

 private:
  std::array<GuiEvent, kCapacity> ring_{};
  size_t head_ = 0;
  size_t size_ = 0;
};

}  // namespace kiv
