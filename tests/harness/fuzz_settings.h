// Case counts and seeds of the randomized tests. Each test runs a fixed
// number of cases from a fixed seed, so that an ordinary run is repeatable;
// a long run raises the count and varies the seed from the environment:
//
//   KIV_FUZZ_CASES=200000 KIV_FUZZ_SEED=12345 build-asan/tests/kiv_tests --gtest_filter='*Random*'
//
// Every randomized test prints the seed and the number of cases it ran, so a
// failure found in a long run can be replayed with the same settings.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>

namespace kivtest {

inline uint64_t env_number(const char* name, uint64_t fallback) {
  const char* text = std::getenv(name);
  if (!text || !*text) return fallback;
  return std::stoull(text, nullptr, 0);
}

// The number of cases: KIV_FUZZ_CASES, else the test's own default.
inline uint64_t fuzz_cases(uint64_t fallback) {
  return env_number("KIV_FUZZ_CASES", fallback);
}

// The seed: KIV_FUZZ_SEED, else the test's own default.
inline uint64_t fuzz_seed(uint64_t fallback) {
  return env_number("KIV_FUZZ_SEED", fallback);
}

}  // namespace kivtest
