// The runtime's memory and string functions against byte loops compiled
// the same way, both run in Unicorn in the same iteration: on 64 KiB
// blocks and on short strings at odd addresses. And what the two
// formatting engines cost per call in guest instructions and stores.
#include <benchmark/benchmark.h>
#include <unicorn/unicorn.h>

#include <string>
#include <vector>

#include "bench_support.h"
#include "guest.h"

namespace kivbench {
namespace {

struct Case {
  const char* function;  // the runtime's; the byte loop is byte_<function>
  uint32_t size;         // block or string length
  uint32_t misalign;     // bytes past an aligned address
};

// Block functions use a destination and a source; memmove's backward case
// copies into an overlapping block further up.
struct Args {
  uint32_t a, b, c;
};

Args prepare(kivtest::Guest& g, const Case& c) {
  std::string fname = c.function;
  uint32_t n = c.size;
  uint32_t a = g.alloc(n + 64, 'x') + c.misalign;
  uint32_t b = g.alloc(n + 64, 'x') + c.misalign;
  if (fname == "memcpy") return {a, b, n};
  if (fname == "memmove_up") return {b + 16, b, n};  // backward: destination above
  if (fname == "memmove_down") return {b, b + 16, n};
  if (fname == "memset") return {a, 0x5a, n};
  std::vector<uint8_t> nul{0};
  g.write(a + n, nul);
  g.write(b + n, nul);
  if (fname == "strlen") return {a, 0, 0};
  if (fname == "strcmp") return {a, b, 0};
  return {a, 'q', 0};  // strchr: a byte the string does not hold
}

std::string guest_name(const std::string& prefix, const char* function) {
  std::string f = function;
  if (f.rfind("memmove", 0) == 0) f = "memmove";
  return prefix + f;
}

void count_code(uc_struct*, uint64_t, uint32_t, void* n) {
  ++*static_cast<uint64_t*>(n);
}
void count_store(uc_struct*, int, uint64_t, int, int64_t, void* n) {
  ++*static_cast<uint64_t*>(n);
}

// Instructions and stores of one call of the function at `fn`, counted
// with hooks in a guest of their own (bench_repeat's own loop included,
// the same for both sides).
GuestCounts count_call(const Case& c, uint32_t (*pick)(kivtest::Guest&, const Case&)) {
  kivtest::Guest g(kBenchGuestPath);
  Args args = prepare(g, c);
  uint32_t fn = pick(g, c);
  GuestCounts counts;
  uc_hook code, store;
  uc_hook_add(g.machine().engine(), &code, UC_HOOK_CODE, reinterpret_cast<void*>(&count_code),
              &counts.instructions, 1, 0);
  uc_hook_add(g.machine().engine(), &store, UC_HOOK_MEM_WRITE,
              reinterpret_cast<void*>(&count_store), &counts.stores, 1, 0);
  g.call("bench_repeat", {fn, 1, args.a, args.b, args.c});
  return counts;
}

uint32_t runtime_function(kivtest::Guest& g, const Case& c) {
  return g.symbol(guest_name("", c.function));
}
uint32_t byte_function(kivtest::Guest& g, const Case& c) {
  return g.symbol(guest_name("byte_", c.function));
}

void BM_Runtime(benchmark::State& state, Case c) {
  kivtest::Guest g(kBenchGuestPath);
  Args args = prepare(g, c);
  const uint32_t reps = c.size >= 4096 ? 8 : 4000;
  const uint32_t fast = g.symbol(guest_name("", c.function));
  const uint32_t slow = g.symbol(guest_name("byte_", c.function));
  uint64_t fast_ns = 0, slow_ns = 0;
  for (auto _ : state) {
    uint64_t t0 = now_ns();
    uint32_t r1 = g.call("bench_repeat", {fast, reps, args.a, args.b, args.c});
    uint64_t t1 = now_ns();
    uint32_t r2 = g.call("bench_repeat", {slow, reps, args.a, args.b, args.c});
    uint64_t t2 = now_ns();
    if (r1 != r2 && std::string(c.function).rfind("str", 0) == 0) {
      state.SkipWithError("results differ");
      break;
    }
    fast_ns += t1 - t0;
    slow_ns += t2 - t1;
    state.SetIterationTime(static_cast<double>(t1 - t0) * 1e-9);
  }
  double calls = static_cast<double>(state.iterations()) * reps;
  state.counters["runtime_ns"] = static_cast<double>(fast_ns) / calls;
  state.counters["byte_loop_ns"] = static_cast<double>(slow_ns) / calls;
  state.counters["speedup"] = static_cast<double>(slow_ns) / static_cast<double>(fast_ns);
  GuestCounts fast_counts = count_call(c, runtime_function);
  GuestCounts slow_counts = count_call(c, byte_function);
  state.counters["runtime_insns"] = static_cast<double>(fast_counts.instructions);
  state.counters["byte_loop_insns"] = static_cast<double>(slow_counts.instructions);
  state.counters["runtime_stores"] = static_cast<double>(fast_counts.stores);
  state.counters["byte_loop_stores"] = static_cast<double>(slow_counts.stores);
}

constexpr uint32_t kBlock = 64 * 1024;
#define KIV_RUNTIME_CASES(fn)                                                     \
  BENCHMARK_CAPTURE(BM_Runtime, fn##_64k, Case{#fn, kBlock, 0})->UseManualTime(); \
  BENCHMARK_CAPTURE(BM_Runtime, fn##_7_odd, Case{#fn, 7, 1})->UseManualTime();    \
  BENCHMARK_CAPTURE(BM_Runtime, fn##_33_odd, Case{#fn, 33, 3})->UseManualTime()
KIV_RUNTIME_CASES(memcpy);
KIV_RUNTIME_CASES(memmove_up);
KIV_RUNTIME_CASES(memmove_down);
KIV_RUNTIME_CASES(memset);
KIV_RUNTIME_CASES(strlen);
KIV_RUNTIME_CASES(strcmp);
KIV_RUNTIME_CASES(strchr);

// Guest instructions and stores of one call, averaged over kCalls calls.
void BM_FormatCounts(benchmark::State& state) {
  constexpr uint32_t kCalls = 10;
  uint64_t insns = 0, stores = 0, stream_insns = 0, stream_stores = 0;
  for (auto _ : state) {
    kivtest::Guest g(kBenchGuestPath);
    uint32_t buffer = g.alloc(120), slots = g.alloc(8);
    uint32_t stream = g.call("open_memstream", {slots, slots + 4});
    uc_hook code, store;
    uc_hook_add(g.machine().engine(), &code, UC_HOOK_CODE, reinterpret_cast<void*>(&count_code),
                &insns, 1, 0);
    uc_hook_add(g.machine().engine(), &store, UC_HOOK_MEM_WRITE,
                reinterpret_cast<void*>(&count_store), &stores, 1, 0);
    for (uint32_t i = 0; i < kCalls; ++i) g.call("bench_status_line", {buffer, 200, 150, 2});
    uint64_t i0 = insns, s0 = stores;
    for (uint32_t i = 0; i < kCalls; ++i) g.call("bench_stream_line", {stream, 200, 150, 2});
    stream_insns = insns - i0;
    stream_stores = stores - s0;
    insns = i0;
    stores = s0;
  }
  state.counters["snprintf_insns"] = static_cast<double>(insns) / kCalls;
  state.counters["snprintf_stores"] = static_cast<double>(stores) / kCalls;
  state.counters["vfprintf_insns"] = static_cast<double>(stream_insns) / kCalls;
  state.counters["vfprintf_stores"] = static_cast<double>(stream_stores) / kCalls;
}
BENCHMARK(BM_FormatCounts)->Iterations(1);

}  // namespace
}  // namespace kivbench
