// The guest side of the benchmarks: a loop of kernel calls, the formatting
// calls of the demonstration, and byte-at-a-time memory and string
// functions, compiled like the runtime, that the runtime's own are
// measured against in the same run.
#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>

#include "trap.h"

extern "C" {

// count traps with call number `call`; ebx, ecx and edx hold 0.
void bench_trap_loop(int count, int call) {
  for (int i = 0; i < count; ++i) trap3(call, 0, 0, 0);
}

// The demonstration's status line.
int bench_status_line(char* buffer, int x, int y, int active) {
  return snprintf(buffer, 120, "mouse=%d,%d  active=%d  q/esc quits", x, y, active);
}

// The same line through the stream engine, into a memory stream.
int bench_stream_line(FILE* stream, int x, int y, int active) {
  return fprintf(stream, "mouse=%d,%d  active=%d  q/esc quits", x, y, active);
}

void* byte_memcpy(void* d, const void* s, size_t n) {
  unsigned char* to = static_cast<unsigned char*>(d);
  const unsigned char* from = static_cast<const unsigned char*>(s);
  for (size_t i = 0; i < n; ++i) to[i] = from[i];
  return d;
}

void* byte_memmove(void* d, const void* s, size_t n) {
  unsigned char* to = static_cast<unsigned char*>(d);
  const unsigned char* from = static_cast<const unsigned char*>(s);
  if (to < from) {
    for (size_t i = 0; i < n; ++i) to[i] = from[i];
  } else {
    for (size_t i = n; i > 0; --i) to[i - 1] = from[i - 1];
  }
  return d;
}

void* byte_memset(void* d, int c, size_t n) {
  unsigned char* to = static_cast<unsigned char*>(d);
  for (size_t i = 0; i < n; ++i) to[i] = static_cast<unsigned char>(c);
  return d;
}

size_t byte_strlen(const char* s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

int byte_strcmp(const char* a, const char* b) {
  for (;; ++a, ++b) {
    unsigned char ca = *a, cb = *b;
    if (ca != cb || ca == 0) return ca - cb;
  }
}

char* byte_strchr(const char* s, int c) {
  char target = static_cast<char>(c);
  for (;; ++s) {
    if (*s == target) return const_cast<char*>(s);
    if (!*s) return nullptr;
  }
}

// Calls fn(a, b, c) count times: the same loop for the runtime's function
// and its byte-loop counterpart, so that only the functions differ.
typedef size_t (*bench_fn)(size_t, size_t, size_t);
size_t bench_repeat(bench_fn fn, int count, size_t a, size_t b, size_t c) {
  size_t result = 0;
  for (int i = 0; i < count; ++i) result = fn(a, b, c);
  return result;
}

int main(void) {
  return 0;
}

}  // extern "C"
