// The int 0x80 gateway as seen from the program: call number in eax,
// arguments in ebx, ecx and edx, result in eax. A register that a call does
// not use is not loaded. The kernel preserves every register but eax.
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
  asm volatile("int $0x80" : "=a"(result) : "a"(call) : "memory");
  return result;
}

static inline int trap1(int call, int a) {
  int result;
  asm volatile("int $0x80" : "=a"(result) : "a"(call), "b"(a) : "memory");
  return result;
}

static inline int trap2(int call, int a, int b) {
  int result;
  asm volatile("int $0x80" : "=a"(result) : "a"(call), "b"(a), "c"(b) : "memory");
  return result;
}

static inline int trap3(int call, int a, int b, int c) {
  int result;
  asm volatile("int $0x80" : "=a"(result) : "a"(call), "b"(a), "c"(b), "d"(c) : "memory");
  return result;
}
