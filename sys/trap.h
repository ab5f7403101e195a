// The int 0x80 gateway as seen from the program: call number in eax,
// arguments in ebx, ecx and edx, result in eax. A register that a call does
// not use is not loaded. The kernel keeps only esi, edi, ebp and esp: ebx,
// ecx and edx may come back changed, so no value is kept in them across a
// trap.
#pragma once

#include <stddef.h>

#include "kiv/calls.h"

// A pointer as the 32-bit word that the kernel receives.
static inline int trap_arg(const void* p) {
  return (int)(__UINTPTR_TYPE__)p;
}

// Byte counts above 0x7fffffff (taken as unsigned) are handed over as 0x7fffffff.
static inline int trap_count(size_t count) {
  return count > (size_t)KIV_MAX_COUNT ? KIV_MAX_COUNT : (int)count;
}

static inline int trap0(int call) {
  int result;
  asm volatile("int $0x80" : "=a"(result) : "a"(call) : "ebx", "ecx", "edx", "memory");
  return result;
}

// The argument registers are in-out operands: the kernel may change them.
static inline int trap1(int call, int a) {
  int result;
  asm volatile("int $0x80" : "=a"(result), "+b"(a) : "a"(call) : "ecx", "edx", "memory");
  return result;
}

static inline int trap2(int call, int a, int b) {
  int result;
  asm volatile("int $0x80" : "=a"(result), "+b"(a), "+c"(b) : "a"(call) : "edx", "memory");
  return result;
}

static inline int trap3(int call, int a, int b, int c) {
  int result;
  asm volatile("int $0x80" : "=a"(result), "+b"(a), "+c"(b), "+d"(c) : "a"(call) : "memory");
  return result;
}
