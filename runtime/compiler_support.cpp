// 64-bit division for i386, which the compiler calls by these names when C++
// code divides 64-bit integers. Under -nostdlib the compiler's own support
// library is not linked, so the runtime provides them.
#include <stdint.h>

namespace {

// Divides the 64-bit value hi:lo by d with one divl; requires hi < d.
inline uint32_t divide_step(uint32_t hi, uint32_t lo, uint32_t d, uint32_t* rem) {
  uint32_t quotient;
  asm("divl %4" : "=a"(quotient), "=d"(*rem) : "a"(lo), "d"(hi), "rm"(d));
  return quotient;
}

uint64_t udivmod64(uint64_t n, uint64_t d, uint64_t* rem) {
  uint32_t n_hi = (uint32_t)(n >> 32), n_lo = (uint32_t)n;
  if ((d >> 32) == 0) {
    // Long division in two 64-by-32 steps, each with a high half below d.
    uint32_t d32 = (uint32_t)d, r;
    uint32_t q_hi = n_hi / d32;
    uint32_t q_lo = divide_step(n_hi % d32, n_lo, d32, &r);
    if (rem) *rem = r;
    return ((uint64_t)q_hi << 32) | q_lo;
  }
  // A divisor of 2^32 or more leaves a quotient below 2^32: shift and subtract.
  uint64_t quotient = 0, remainder = 0;
  for (int bit = 63; bit >= 0; --bit) {
    remainder = (remainder << 1) | ((n >> bit) & 1);
    if (remainder >= d) {
      remainder -= d;
      quotient |= (uint64_t)1 << bit;
    }
  }
  if (rem) *rem = remainder;
  return quotient;
}

uint64_t magnitude(int64_t v) {
  return v < 0 ? 0 - (uint64_t)v : (uint64_t)v;
}

}  // namespace

extern "C" {

uint64_t __udivdi3(uint64_t n, uint64_t d) {
  return udivmod64(n, d, nullptr);
}

uint64_t __umoddi3(uint64_t n, uint64_t d) {
  uint64_t rem;
  udivmod64(n, d, &rem);
  return rem;
}

int64_t __divdi3(int64_t n, int64_t d) {
  uint64_t q = udivmod64(magnitude(n), magnitude(d), nullptr);
  return (n < 0) != (d < 0) ? (int64_t)(0 - q) : (int64_t)q;
}

int64_t __moddi3(int64_t n, int64_t d) {
  uint64_t rem;
  udivmod64(magnitude(n), magnitude(d), &rem);
  return n < 0 ? (int64_t)(0 - rem) : (int64_t)rem;
}

uint64_t __udivmoddi4(uint64_t n, uint64_t d, uint64_t* rem) {
  return udivmod64(n, d, rem);
}

}  // extern "C"
