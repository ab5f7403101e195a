// Argument slots for calls into the guest: 32-bit values, strings placed
// in guest memory and passed by address, and i386 argument lists.
#pragma once

#include <cstdint>
#include <vector>

#include "guest.h"

namespace kivtest {

// One argument: a 32-bit slot, or a string placed in guest memory and
// passed by its address.
struct Arg {
  Arg(int64_t value) : slot(static_cast<uint32_t>(value)) {}
  uint32_t slot = 0;
  const char* text = nullptr;
};

inline Arg S(const char* text) {
  Arg a(0);
  a.text = text;
  return a;
}

// The slots of the arguments, strings placed in guest memory.
inline std::vector<uint32_t> place(Guest& guest, const std::vector<Arg>& args) {
  std::vector<uint32_t> slots;
  for (const Arg& a : args) slots.push_back(a.text ? guest.str(a.text) : a.slot);
  return slots;
}

// An i386 va_list: the address of consecutive 32-bit slots.
inline uint32_t va_list_of(Guest& guest, const std::vector<uint32_t>& slots) {
  uint32_t addr = guest.alloc(static_cast<uint32_t>(4 * slots.size() + 4));
  for (size_t i = 0; i < slots.size(); ++i)
    guest.write_u32(addr + 4 * static_cast<uint32_t>(i), slots[i]);
  return addr;
}

// A signed value as the slot that carries it.
inline uint32_t u(int v) {
  return static_cast<uint32_t>(v);
}

}  // namespace kivtest
