// Anonymous memory for the program: mmap hands out page-rounded blocks of
// zeroed memory in the mmap area, up to a cap on the total and on the
// number of blocks; munmap gives back exactly one such block.
#include <cerrno>

#include "kernel.h"
#include "layout.h"

namespace kiv {

namespace {

// The most mappings a program may hold at once. Each is a region of the
// emulator's memory, whose cost grows with their number (and which gives
// up past a few thousand): without a limit, a program mapping single pages
// would stall kivhost long before the byte cap.
constexpr size_t kMaxMappings = 256;
constexpr uint32_t kMapAnonymous = 0x20;
constexpr uint32_t kMapFixed = 0x10;

// The lowest free range of `size` bytes in the mmap area, or 0.
uint32_t find_free(const Kernel& k, uint32_t size) {
  uint64_t candidate = layout::kMmapBase;
  for (const auto& [addr, len] : k.mappings) {
    if (addr >= candidate + size) break;
    candidate = std::max<uint64_t>(candidate, uint64_t{addr} + len);
  }
  return candidate + size <= layout::kMmapLimit ? static_cast<uint32_t>(candidate) : 0;
}

bool fixed_range_ok(const Kernel& k, uint32_t addr, uint32_t size) {
  if (addr % layout::kPageSize || addr < layout::kMmapBase ||
      uint64_t{addr} + size > layout::kMmapLimit)
    return false;
  auto it = k.mappings.upper_bound(addr);
  if (it != k.mappings.end() && it->first < uint64_t{addr} + size) return false;
  if (it != k.mappings.begin()) {
    --it;
    if (uint64_t{it->first} + it->second > addr) return false;
  }
  return true;
}

int32_t sys_mmap(Kernel& k, void*, const TrapRegisters& r) {
  uint32_t addr = r.ebx, length = r.ecx, prot = r.edx, flags = r.esi;
  if (length == 0 || (prot & ~uint32_t{kProtRead | kProtWrite | kProtExec})) return -EINVAL;
  if (!(flags & kMapAnonymous)) return -ENODEV;  // no file-backed mappings
  uint64_t size = layout::page_ceil(length);
  if (size > layout::kMmapCap || k.mapped_bytes + size > layout::kMmapCap) return -ENOMEM;
  if (k.mappings.size() >= kMaxMappings) return -ENOMEM;
  uint32_t size32 = static_cast<uint32_t>(size);
  uint32_t at;
  if (flags & kMapFixed) {
    if (!fixed_range_ok(k, addr, size32)) return -EINVAL;
    at = addr;
  } else {
    at = find_free(k, size32);  // the address is only a hint, and not taken
    if (at == 0) return -ENOMEM;
  }
  if (!k.memory().map(at, size32, static_cast<int>(prot))) return -ENOMEM;
  k.mappings.emplace(at, size32);
  k.mapped_bytes += size32;
  return static_cast<int32_t>(at);
}

int32_t sys_munmap(Kernel& k, void*, const TrapRegisters& r) {
  auto it = k.mappings.find(r.ebx);
  if (it == k.mappings.end() || layout::page_ceil(r.ecx) != it->second) return -EINVAL;
  if (!k.memory().unmap(it->first, it->second)) return -EINVAL;
  k.mapped_bytes -= it->second;
  k.mappings.erase(it);
  return 0;
}

}  // namespace

void install_memory_services(Kernel& k) {
  k.install(KIV_CALL_MMAP, {"mmap", sys_mmap, nullptr, "xuxxdd|x"});
  k.install(KIV_CALL_MUNMAP, {"munmap", sys_munmap, nullptr, "xu"});
}

}  // namespace kiv
