// The address space that kivhost gives a kiv program (all addresses 32-bit).
//
//   0x00000000 - 0x0000ffff  never mapped: null and small pointers fault
//   0x00010000 - 0x3fffffff  the executable's loadable segments
//   0x40000000 - 0xbeffffff  anonymous memory handed out by mmap
//   0xbf000000 - 0xbf7fffff  never mapped: guard below the stack
//   0xbf800000 - 0xbfffffff  the stack (8 MiB), growing down from 0xc0000000
//   0xc0000000 - 0xffffffff  the kernel's: never mapped
#pragma once

#include <cstdint>

namespace kiv::layout {

constexpr uint32_t kPageSize = 0x1000;
constexpr uint32_t kImageBase = 0x00010000;
constexpr uint32_t kImageLimit = 0x40000000;
constexpr uint32_t kMmapBase = 0x40000000;
constexpr uint32_t kMmapLimit = 0xbf000000;
constexpr uint32_t kStackGuardBase = 0xbf000000;
constexpr uint32_t kStackBase = 0xbf800000;
constexpr uint32_t kStackTop = 0xc0000000;
constexpr uint32_t kStackSize = kStackTop - kStackBase;

// The most anonymous memory one program may hold through mmap at a time.
constexpr uint32_t kMmapCap = 256u << 20;

constexpr uint32_t page_floor(uint32_t a) {
  return a & ~(kPageSize - 1);
}
constexpr uint64_t page_ceil(uint64_t a) {
  return (a + kPageSize - 1) & ~uint64_t{kPageSize - 1};
}

}  // namespace kiv::layout
