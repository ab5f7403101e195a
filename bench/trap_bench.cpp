// The round trip of a cheap kernel call: a guest loop of gui_begin calls
// served by kivhost's kernel, against the bare interrupt hook (a handler
// that does nothing) and the kernel's dispatch called from the host, all
// in one run.
#include <benchmark/benchmark.h>

#include "bench_support.h"
#include "gui/compositor.h"
#include "gui/display.h"
#include "gui/gui_services.h"
#include "guest.h"
#include "kiv/calls.h"

namespace kivbench {
namespace {

class BareHandler final : public kiv::TrapHandler {
 public:
  void on_trap(kiv::Machine&) override {}
};

void BM_TrapRoundTrip(benchmark::State& state) {
  constexpr uint32_t kTraps = 20000;
  kivtest::Guest guest(kBenchGuestPath);
  kiv::Compositor compositor(kiv::make_headless_display(), {});
  compositor.create("bench", "");
  kiv::Kernel kernel(guest.machine(), {".", true, nullptr});
  kiv::install_gui_services(kernel, compositor);
  BareHandler bare;
  const kiv::TrapRegisters regs{KIV_CALL_GUI_BEGIN, 0, 0, 0, 0, 0, 0};
  uint64_t bare_ns = 0, kernel_ns = 0, direct_ns = 0;
  for (auto _ : state) {
    guest.use_handler(&bare);
    uint64_t t0 = now_ns();
    guest.call("bench_trap_loop", {kTraps, KIV_CALL_GUI_BEGIN});
    uint64_t t1 = now_ns();
    guest.use_handler(&kernel);
    guest.call("bench_trap_loop", {kTraps, KIV_CALL_GUI_BEGIN});
    uint64_t t2 = now_ns();
    for (uint32_t i = 0; i < kTraps; ++i) benchmark::DoNotOptimize(kernel.dispatch(regs));
    uint64_t t3 = now_ns();
    bare_ns += t1 - t0;
    kernel_ns += t2 - t1;
    direct_ns += t3 - t2;
    state.SetIterationTime(static_cast<double>(t2 - t1) * 1e-9);
  }
  double traps = static_cast<double>(state.iterations()) * kTraps;
  state.counters["bare_ns"] = static_cast<double>(bare_ns) / traps;
  state.counters["kernel_ns"] = static_cast<double>(kernel_ns) / traps;
  state.counters["dispatch_ns"] = static_cast<double>(direct_ns) / traps;
  state.counters["x_bare"] = static_cast<double>(kernel_ns) / static_cast<double>(bare_ns);
}
BENCHMARK(BM_TrapRoundTrip)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(1.0);

}  // namespace
}  // namespace kivbench
