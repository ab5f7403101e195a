// The pseudo-random generator, the process-ending functions and the
// environment, which holds nothing.
#include <stdlib.h>

#include <stdint.h>
#include <unistd.h>

extern "C" {

int g_rand_seeded = 0;
uint32_t g_rand_state = 1;

// Declared here rather than in a header: only the seed mixing looks at its address.
extern size_t g_heap_used;

}  // extern "C"

namespace {

uint64_t read_time_stamp_counter() {
  uint64_t t;
  asm volatile("rdtsc" : "=A"(t));
  return t;
}

// Spreads every input bit over the whole word, so that seeds taken from
// nearby counter values give unrelated sequences.
uint32_t mix(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352du;
  x ^= x >> 15;
  x *= 0x846ca68bu;
  x ^= x >> 16;
  return x;
}

}  // namespace

extern "C" {

void srand(unsigned int seed) {
  g_rand_state = seed ? seed : 1;
  g_rand_seeded = 1;
}

// A generator nobody seeded seeds itself once from the time-stamp counter,
// with the stack's and the data's addresses mixed in.
int rand(void) {
  if (!g_rand_seeded) {
    uint64_t now = read_time_stamp_counter();
    uint32_t low = static_cast<uint32_t>(now), high = static_cast<uint32_t>(now >> 32);
    uint32_t x = low ^ (high * 1664525u) ^
                 static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&now)) ^
                 static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&g_heap_used)) ^ 0x9e3779b9u;
    srand(mix(x));
  }
  g_rand_state = g_rand_state * 1103515245u + 12345u;
  return static_cast<int>((g_rand_state >> 16) & 0x7fff);
}

// Nothing is kept, so nothing runs at exit.
int atexit(void (*function)(void)) {
  (void)function;
  return 0;
}

char* getenv(const char* name) {
  (void)name;
  return nullptr;
}

// Ends the process at once: no exit functions, no stream flushing.
void exit(int status) {
  _exit(status);
}

void abort(void) {
  _exit(1);
}

}  // extern "C"
