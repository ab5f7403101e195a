// One --trace line per kernel call, strace-like: the service's name, its
// arguments decoded from the registers and guest memory, and the result.
//
// Argument codes, one per register in the order ebx, ecx, edx, esi, edi, ebp:
//   d signed   u unsigned   x hexadecimal   s string   - not shown
//   B bytes at the pointer, as many as the next argument says
//   R bytes at the pointer, as many as the result says (data read in)
//   O a string the call wrote (shown when the result is not negative)
//   c gui_color   r gui_rect   t gui_text   z gui_size (written)
//   e gui_event (written, shown when the result is positive)   X spawn_ex record
// After a '|', one code for the result: d (the default) or x.
#pragma once

#include <string>

#include "guest_memory.h"
#include "machine.h"

namespace kiv {

std::string trace_line(const char* name, const char* codes, const TrapRegisters& regs,
                       int32_t result, bool noreturn, const GuestMemory& memory);

// "ENOENT" and the like for a negative kernel result, or null.
const char* errno_name(int32_t result);

}  // namespace kiv
