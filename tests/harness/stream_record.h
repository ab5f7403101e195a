// The runtime's FILE record as tests see it in guest memory: eleven 32-bit
// fields in a fixed order. Tests read records to check what an operation
// changed, and write them to build streams in states that are hard to reach
// through the functions (near the 32-bit size limit, say).
#pragma once

#include <cstdint>
#include <cstring>
#include <ostream>

#include "guest.h"

namespace kivtest {

constexpr int32_t kStreamFd = 1;
constexpr int32_t kStreamMemory = 2;
constexpr int32_t kStreamFile = 3;

struct StreamRecord {
  int32_t kind = 0;
  int32_t fd = 0;
  uint32_t path = 0;
  uint32_t data = 0;
  uint32_t length = 0;
  uint32_t capacity = 0;
  uint32_t out_data = 0;
  uint32_t out_size = 0;
  int32_t error = 0;
  int32_t position = 0;
  int32_t eof = 0;

  bool operator==(const StreamRecord&) const = default;
};
static_assert(sizeof(StreamRecord) == 44);

inline void PrintTo(const StreamRecord& r, std::ostream* os) {
  *os << "{kind " << r.kind << ", fd " << r.fd << ", path " << r.path << ", data " << r.data
      << ", length " << r.length << ", capacity " << r.capacity << ", out_data " << r.out_data
      << ", out_size " << r.out_size << ", error " << r.error << ", position " << r.position
      << ", eof " << r.eof << "}";
}

inline StreamRecord read_stream(Guest& guest, uint32_t addr) {
  StreamRecord r;
  std::vector<uint8_t> raw = guest.read(addr, sizeof r);
  std::memcpy(&r, raw.data(), sizeof r);
  return r;
}

inline void write_stream(Guest& guest, uint32_t addr, const StreamRecord& r) {
  guest.write(addr, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(&r), sizeof r));
}

// A record in test memory, outside the guest's heap.
inline uint32_t place_stream(Guest& guest, const StreamRecord& r) {
  uint32_t addr = guest.alloc(sizeof r);
  write_stream(guest, addr, r);
  return addr;
}

}  // namespace kivtest
