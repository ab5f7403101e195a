// Case counts and seeds of the randomized tests. Each test runs a fixed
// number of cases from a fixed seed, so that an ordinary run is repeatable;
// a long run raises the count and varies the seed from the environment:
//
//   KIV_FUZZ_CASES=200000 KIV_FUZZ_SEED=12345 build-asan/tests/kiv_tests --gtest_filter='*Random*'
//
// Every randomized test prints the seed and the number of cases it ran, so a
// failure found in a long run can be replayed with the same settings.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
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

// The seed and the number of cases of one randomized test, from the
// environment or the test's own defaults, announced in the test's output
// and recorded in its XML report so that a failure can be replayed.
struct FuzzRun {
  uint64_t seed;
  uint64_t cases;

  FuzzRun(const char* what, uint64_t default_seed, uint64_t default_cases)
      : seed(fuzz_seed(default_seed)), cases(fuzz_cases(default_cases)) {
    std::printf(
        "[ random   ] %s: seed %llu, %llu cases (raise with KIV_FUZZ_CASES, vary with "
        "KIV_FUZZ_SEED)\n",
        what, static_cast<unsigned long long>(seed), static_cast<unsigned long long>(cases));
    ::testing::Test::RecordProperty("seed", std::to_string(seed));
    ::testing::Test::RecordProperty("cases", std::to_string(cases));
  }
};

}  // namespace kivtest
