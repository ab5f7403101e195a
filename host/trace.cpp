/*
 * Renders one strace-like line per kernel call. trace_line walks the code string register by
 * register. show_argument turns each code into text, reading guest memory through show_string,
 * show_bytes and show_record. A read that faults shows as the address marked bad instead of
 * failing the line. Long strings and byte runs are cut to kShownBytes.
 */
#include "trace.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "text_format.h"

namespace kiv {

namespace {

constexpr size_t kShownBytes = 48;

std::string hex(uint32_t v) {
  return strprintf("0x%x", v);
}

std::string bad(uint32_t addr) {
  return strprintf("0x%x (bad address)", addr);
}

std::string show_string(const GuestMemory& memory, uint32_t addr) {
  if (addr == 0) return "NULL";
  std::string s;
  // The string read stops at 4096 bytes. Only kFault turns into "bad address"; any other status
  // quotes whatever was read.
  if (memory.read_string(addr, 4096, &s) == GuestMemory::StringStatus::kFault) return bad(addr);
  return quote_bytes(s.data(), s.size(), kShownBytes);
}

std::string show_bytes(const GuestMemory& memory, uint32_t addr, uint32_t count) {
  // At most 48 bytes are fetched. A count of 1000 reads 48 bytes and appends "...". quote_bytes
  // gets shown as its limit, so it never adds an ellipsis of its own.
  uint32_t shown = count < kShownBytes ? count : static_cast<uint32_t>(kShownBytes);
  std::vector<uint8_t> bytes(shown);
  if (!memory.read(addr, bytes.data(), shown)) return bad(addr);
  std::string out = quote_bytes(bytes.data(), shown, shown);
  if (shown < count) out += "...";
  return out;
}

template <typename T>
bool fetch(const GuestMemory& memory, uint32_t addr, T* out) {
  return memory.read(addr, out, sizeof(T));
}

std::string color(const uint8_t c[4]) {
  // The reserved byte is shown only when it is nonzero. The temporary's c_str() lives until the
  // outer call returns.
  return strprintf("{r=%u, g=%u, b=%u%s}", c[0], c[1], c[2],
                   c[3] ? strprintf(", reserved=%u", c[3]).c_str() : "");
}

// Each case reads exactly its record's size as 32-bit words. 'r' is 20 bytes: x, y, w, h and a
// 4-byte colour. 't' is 16 bytes: x, y, colour and a string pointer. 'X' is 28 bytes, or seven
// words. An unknown code shows the address in hex.
std::string show_record(char code, const GuestMemory& memory, uint32_t addr) {
  int32_t w[7];
  switch (code) {
    case 'c': {
      uint8_t c[4];
      return fetch(memory, addr, &c) ? color(c) : bad(addr);
    }
    case 'r': {
      if (!memory.read(addr, w, 20)) return bad(addr);
      return strprintf("{x=%d, y=%d, w=%d, h=%d, color=%s}", w[0], w[1], w[2], w[3],
                       color(reinterpret_cast<uint8_t*>(&w[4])).c_str());
    }
    case 't': {
      if (!memory.read(addr, w, 16)) return bad(addr);
      return strprintf("{x=%d, y=%d, color=%s, text=%s}", w[0], w[1],
                       color(reinterpret_cast<uint8_t*>(&w[2])).c_str(),
                       show_string(memory, static_cast<uint32_t>(w[3])).c_str());
    }
    case 'z': {
      if (!memory.read(addr, w, 8)) return bad(addr);
      return strprintf("{width=%d, height=%d}", w[0], w[1]);
    }
    case 'e': {
      if (!memory.read(addr, w, 20)) return bad(addr);
      // Type 1 is a key and type 2 is the mouse. Any other type shows only its number.
      if (w[0] == 1) return strprintf("{type=key, key=0x%x}", static_cast<uint32_t>(w[1]));
      if (w[0] == 2) return strprintf("{type=mouse, x=%d, y=%d, buttons=0x%x}", w[1], w[2], w[3]);
      return strprintf("{type=%d}", w[0]);
    }
    case 'X': {
      if (!memory.read(addr, w, 28)) return bad(addr);
      return strprintf("{path=%s, argv=0x%x, argc=%d, %d, %d, %d, inherit=%d}",
                       show_string(memory, static_cast<uint32_t>(w[0])).c_str(), w[1], w[2], w[3],
                       w[4], w[5], w[6]);
    }
  }
  return hex(addr);
}

std::string show_argument(char code, size_t index, const uint32_t* args, int32_t result,
                          const GuestMemory& memory) {
  uint32_t v = args[index];
  switch (code) {
    case 'd':
      return strprintf("%d", static_cast<int32_t>(v));
    case 'u':
      return strprintf("%u", v);
    case 's':
      return show_string(memory, v);
    case 'B':
      // The length comes from the next register. The sixth position has no next register, so it
      // gets 0.
      return show_bytes(memory, v, index + 1 < 6 ? args[index + 1] : 0);
    case 'R':
      // A successful read returning 5 shows those 5 bytes. A failed call shows only the pointer in
      // hex.
      return result > 0 ? show_bytes(memory, v, static_cast<uint32_t>(result)) : hex(v);
    case 'O':
      return result >= 0 ? show_string(memory, v) : hex(v);
    case 'e':
      return result > 0 ? show_record(code, memory, v) : hex(v);
    case 'c':
    case 'r':
    case 't':
    case 'z':
    case 'X':
      return show_record(code, memory, v);
    default:
      return hex(v);
  }
}

}  // namespace

// Compares -result with the host's <cerrno> constants. Results that are zero, positive or not
// listed return nullptr.
const char* errno_name(int32_t result) {
  switch (-result) {
    case EPERM:
      return "EPERM";
    case ENOENT:
      return "ENOENT";
    case EINTR:
      return "EINTR";
    case EIO:
      return "EIO";
    case EBADF:
      return "EBADF";
    case EAGAIN:
      return "EAGAIN";
    case ENOMEM:
      return "ENOMEM";
    case EACCES:
      return "EACCES";
    case EFAULT:
      return "EFAULT";
    case EBUSY:
      return "EBUSY";
    case EEXIST:
      return "EEXIST";
    case EXDEV:
      return "EXDEV";
    case ENODEV:
      return "ENODEV";
    case ENOTDIR:
      return "ENOTDIR";
    case EISDIR:
      return "EISDIR";
    case EINVAL:
      return "EINVAL";
    case EMFILE:
      return "EMFILE";
    case ENOSPC:
      return "ENOSPC";
    case ESPIPE:
      return "ESPIPE";
    case EROFS:
      return "EROFS";
    case EPIPE:
      return "EPIPE";
    case ERANGE:
      return "ERANGE";
    case ENAMETOOLONG:
      return "ENAMETOOLONG";
    case ENOSYS:
      return "ENOSYS";
    case ENOTEMPTY:
      return "ENOTEMPTY";
    case ELOOP:
      return "ELOOP";
    case EOVERFLOW:
      return "EOVERFLOW";
    default:
      return nullptr;
  }
}

std::string trace_line(const char* name, const char* codes, const TrapRegisters& regs,
                       int32_t result, bool noreturn, const GuestMemory& memory) {
  const uint32_t args[6] = {regs.ebx, regs.ecx, regs.edx, regs.esi, regs.edi, regs.ebp};
  std::string line = name;
  line += '(';
  size_t index = 0;
  const char* c = codes;
  // '-' still advances index, so later codes stay matched to their registers. With "s-d", ebx is
  // shown as a string and edx as signed. The loop stops at '|', at the end of codes, or after six
  // codes.
  for (; *c && *c != '|' && index < 6; ++c, ++index) {
    if (*c == '-') continue;
    if (line.back() != '(') line += ", ";
    line += show_argument(*c, index, args, result, memory);
  }
  line += ") = ";
  if (noreturn) return line + "?";
  // c points at '|' only when the loop stopped there. Otherwise the result is shown as 'd'.
  char result_code = (*c == '|' && c[1]) ? c[1] : 'd';
  if (result_code == 'x') {
    line += hex(static_cast<uint32_t>(result));
  } else {
    line += strprintf("%d", result);
  }
  // Hex results never get an errno name. With 'd', -2 shows as "-2 (ENOENT)".
  if (result < 0 && result_code != 'x') {
    if (const char* e = errno_name(result)) line += strprintf(" (%s)", e);
  }
  return line;
}

}  // namespace kiv
