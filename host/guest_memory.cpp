/*
 * Each region is host memory from mmap that is also handed to the emulator with uc_mem_map_ptr, so
 * the kernel's memcpy and the emulated program see the same bytes. regions_ is keyed by start
 * address, and map refuses overlaps, so any address lies in at most one region. The destructor
 * frees the host memory of regions still mapped.
 */
#include "guest_memory.h"

#include <sys/mman.h>
#include <unicorn/unicorn.h>

#include <cstring>

#include "layout.h"

namespace kiv {

namespace {

uint32_t to_uc_prot(int prot) {
  uint32_t p = UC_PROT_NONE;
  if (prot & kProtRead) p |= UC_PROT_READ;
  if (prot & kProtWrite) p |= UC_PROT_WRITE;
  if (prot & kProtExec) p |= UC_PROT_EXEC;
  return p;
}

}  // namespace

GuestMemory::~GuestMemory() {
  for (auto& [addr, region] : regions_) munmap(region.host, region.size);
}

// lower_bound gives the first region starting at or after addr, which overlaps if it starts before
// end; only the region just before it can reach back over addr. Example: region 0x1000 of size
// 0x2000, query 0x2000: 0x1000 + 0x2000 = 0x3000 > 0x2000, so true.
bool GuestMemory::overlaps(uint32_t addr, uint64_t size) const {
  uint64_t end = uint64_t{addr} + size;
  auto it = regions_.lower_bound(addr);
  if (it != regions_.end() && it->first < end) return true;
  if (it != regions_.begin()) {
    --it;
    if (uint64_t{it->first} + it->second.size > addr) return true;
  }
  return false;
}

bool GuestMemory::map(uint32_t addr, uint32_t size, int prot) {
  if (size == 0 || addr % layout::kPageSize || size % layout::kPageSize) return false;
  // The 64-bit sum refuses ranges that wrap, such as 0xfffff000 with size 0x2000.
  if (uint64_t{addr} + size > 0x100000000ull || overlaps(addr, size)) return false;
  // Host pages are committed only when touched, so a large stack costs
  // nothing until the program uses it.
  void* host = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (host == MAP_FAILED) return false;
  if (uc_mem_map_ptr(uc_, addr, size, to_uc_prot(prot), host) != UC_ERR_OK) {
    // Frees the host pages on refusal, so regions_ and the host stay as they were.
    munmap(host, size);
    return false;
  }
  regions_.emplace(addr, Region{size, prot, static_cast<uint8_t*>(host)});
  return true;
}

bool GuestMemory::unmap(uint32_t addr, uint32_t size) {
  auto it = regions_.find(addr);
  // Refuses partial or combined unmaps: the range must equal one region exactly.
  if (it == regions_.end() || it->second.size != size) return false;
  if (uc_mem_unmap(uc_, addr, size) != UC_ERR_OK) return false;
  // The emulator lets go first, so it never holds host pages that have already been freed.
  munmap(it->second.host, size);
  regions_.erase(it);
  // Code translated from the old pages must not survive a later mapping there.
  uc_ctl_remove_cache(uc_, uint64_t{addr}, uint64_t{addr} + size);
  return true;
}

const GuestMemory::Region* GuestMemory::find(uint32_t addr, uint32_t* offset) const {
  // upper_bound gives the first region starting after addr; only the one before it can contain
  // addr.
  auto it = regions_.upper_bound(addr);
  if (it == regions_.begin()) return nullptr;
  --it;
  uint32_t off = addr - it->first;
  if (off >= it->second.size) return nullptr;
  *offset = off;
  return &it->second;
}

bool GuestMemory::read(uint32_t addr, void* out, uint32_t len) const {
  auto* dst = static_cast<uint8_t*>(out);
  return for_each_piece(addr, len, kProtRead, [&](uint8_t* host, size_t n, size_t at) {
    std::memcpy(dst + at, host, n);
    return true;
  });
}

bool GuestMemory::write(uint32_t addr, const void* in, uint32_t len) {
  auto* src = static_cast<const uint8_t*>(in);
  return for_each_piece(addr, len, kProtWrite, [&](uint8_t* host, size_t n, size_t at) {
    std::memcpy(host, src + at, n);
    return true;
  });
}

bool GuestMemory::poke(uint32_t addr, const void* in, uint32_t len) {
  auto* src = static_cast<const uint8_t*>(in);
  // kProtNone makes need & ~prot zero for any region, so only whether the range is mapped is
  // checked.
  return for_each_piece(addr, len, kProtNone, [&](uint8_t* host, size_t n, size_t at) {
    std::memcpy(host, src + at, n);
    return true;
  });
}

std::optional<std::span<const uint8_t>> GuestMemory::view(uint32_t addr, uint32_t len) const {
  uint32_t offset;
  const Region* r = find(addr, &offset);
  // Comparing len with size - offset avoids overflow in offset + len; a range that runs into an
  // adjacent region is still refused.
  if (!r || !(r->prot & kProtRead) || len > r->size - offset) return std::nullopt;
  return std::span<const uint8_t>(r->host + offset, len);
}

std::optional<std::span<uint8_t>> GuestMemory::writable_view(uint32_t addr, uint32_t len) {
  uint32_t offset;
  const Region* r = find(addr, &offset);
  if (!r || !(r->prot & kProtWrite) || len > r->size - offset) return std::nullopt;
  return std::span<uint8_t>(r->host + offset, len);
}

GuestMemory::StringStatus GuestMemory::read_string(uint32_t addr, uint32_t max_len,
                                                   std::string* out) const {
  out->clear();
  uint64_t at = addr;
  // Each pass reads up to the region's end or the remaining budget of max_len + 1 bytes, so a
  // string may span adjacent regions. Example, max_len 3: "abc" then NUL finds the NUL at 3, kOk;
  // "abcd" fills 4 bytes without a NUL and ends the loop with kTooLong.
  while (out->size() <= max_len) {
    uint32_t offset;
    // at is 64-bit, so reading on past the top page gives kFault instead of wrapping to address 0.
    const Region* r = at < 0x100000000ull ? find(static_cast<uint32_t>(at), &offset) : nullptr;
    if (!r || !(r->prot & kProtRead)) return StringStatus::kFault;
    const uint8_t* p = r->host + offset;
    size_t avail = std::min<size_t>(r->size - offset, max_len + 1 - out->size());
    const void* nul = std::memchr(p, 0, avail);
    size_t n = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - p) : avail;
    out->append(reinterpret_cast<const char*>(p), n);
    if (nul) return StringStatus::kOk;
    at += avail;
  }
  return StringStatus::kTooLong;
}

int GuestMemory::protection(uint32_t addr) const {
  uint32_t offset;
  const Region* r = find(addr, &offset);
  return r ? r->prot : -1;
}

}  // namespace kiv
