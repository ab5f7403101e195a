// The program's memory as the kernel sees it: regions of host memory mapped
// into the emulator at page-aligned guest addresses, each with its own
// protection. The kernel's accessors check every address against the
// regions and their protections, so a bad pointer from the program gives an
// error result, never a host fault.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>

struct uc_struct;

namespace kiv {

enum Prot : int { kProtNone = 0, kProtRead = 1, kProtWrite = 2, kProtExec = 4 };

class GuestMemory {
 private:
  struct Region {
    uint32_t size;
    int prot;
    uint8_t* host;
  };
  using Regions = std::map<uint32_t, Region>;

  const Region* find(uint32_t addr, uint32_t* offset) const;

  uc_struct* uc_;
  Regions regions_;

 public:
  explicit GuestMemory(uc_struct* uc) : uc_(uc) {}
  ~GuestMemory();
  GuestMemory(const GuestMemory&) = delete;
  GuestMemory& operator=(const GuestMemory&) = delete;

  // Maps zero-filled, page-aligned memory; false when the range is not page
  // aligned, overlaps a mapping or the emulator refuses it.
  bool map(uint32_t addr, uint32_t size, int prot);
  // Unmaps exactly one earlier mapping; false when [addr, addr + size) is not one.
  bool unmap(uint32_t addr, uint32_t size);
  bool overlaps(uint32_t addr, uint64_t size) const;

  // Checked access on behalf of the program: the whole range must be mapped
  // with the needed protection. An empty range is always allowed.
  bool read(uint32_t addr, void* out, uint32_t len) const;
  bool write(uint32_t addr, const void* in, uint32_t len);
  // A direct view when the range lies within one mapping, else nothing.
  std::optional<std::span<const uint8_t>> view(uint32_t addr, uint32_t len) const;
  std::optional<std::span<uint8_t>> writable_view(uint32_t addr, uint32_t len);
  enum class StringStatus { kOk, kFault, kTooLong };
  // A NUL-terminated string of at most max_len bytes before its NUL.
  StringStatus read_string(uint32_t addr, uint32_t max_len, std::string* out) const;

  // Whether the whole range is mapped with (at least) the protection `need`.
  bool accessible(uint32_t addr, uint64_t len, int need) const {
    return for_each_piece(addr, len, need, [](uint8_t*, size_t, size_t) { return true; });
  }

  // Checks that [addr, addr + len) is mapped with the protection `need`,
  // then calls fn(host pointer, length, offset into the range) for each
  // piece of it that lies in one mapping, until fn returns false. False,
  // without any call, when the check fails.
  template <typename Fn>
  bool for_each_piece(uint32_t addr, uint64_t len, int need, Fn&& fn) const {
    if (len == 0) return true;
    if (uint64_t{addr} + len > 0x100000000ull) return false;
    for (int pass = 0; pass < 2; ++pass) {
      uint64_t done = 0;
      while (done < len) {
        uint32_t offset;
        const Region* r = find(static_cast<uint32_t>(addr + done), &offset);
        if (!r || (need & ~r->prot)) return false;
        uint64_t piece = std::min<uint64_t>(len - done, r->size - offset);
        if (pass == 1 &&
            !fn(r->host + offset, static_cast<size_t>(piece), static_cast<size_t>(done)))
          return true;
        done += piece;
      }
    }
    return true;
  }

  template <typename T>
  bool read_value(uint32_t addr, T* out) const {
    return read(addr, out, sizeof(T));
  }
  template <typename T>
  bool write_value(uint32_t addr, const T& value) {
    return write(addr, &value, sizeof(T));
  }

  // Unchecked writes for the loader and the test harness, which may fill
  // read-only memory; false when the range is not mapped.
  bool poke(uint32_t addr, const void* in, uint32_t len);
  int protection(uint32_t addr) const;  // -1 when unmapped
};

}  // namespace kiv
