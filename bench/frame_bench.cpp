// The cost of one demonstration frame in kivhost against the same pixel
// work done natively through the same compositor code, measured side by
// side; and what the guest executes and stores per frame.
#include <benchmark/benchmark.h>

#include <string_view>

#include "bench_support.h"
#include "gui/font.h"
#include "gui/window.h"

namespace kivbench {
namespace {

constexpr int kWidth = 640, kHeight = 360, kCell = 24;
constexpr uint32_t kBackground = kiv::xrgb(30, 30, 30), kLight = kiv::xrgb(48, 48, 48);

struct Rect {
  int32_t x, y, w, h;
  uint32_t color;
};
// The windows of the first frame, back to front, each body and title bar.
constexpr Rect kWindows[] = {
    {80, 80, 190, 118, kiv::xrgb(58, 88, 145)},    {80, 80, 190, 14, kiv::xrgb(220, 210, 180)},
    {180, 120, 220, 132, kiv::xrgb(112, 76, 150)}, {180, 120, 220, 14, kiv::xrgb(220, 210, 180)},
    {320, 92, 170, 110, kiv::xrgb(72, 122, 86)},   {320, 92, 170, 14, kiv::xrgb(255, 236, 145)}};

// panedeck's pixel work of one frame, without emulation.
void native_frame(kiv::Window& w, unsigned frame) {
  w.begin();
  w.canvas_to_repaint().clear(kBackground);
  kiv::Framebuffer& fb = w.canvas();
  unsigned phase = frame / 10;
  for (int top = 0; top < kHeight; top += kCell)
    for (int left = 0; left < kWidth; left += kCell)
      fb.fill_rect(left, top, kCell, kCell,
                   ((left / kCell + top / kCell + phase) & 1) ? kLight : kBackground);
  for (const Rect& r : kWindows) fb.fill_rect(r.x, r.y, r.w, r.h, r.color);
  const kiv::Font& font = kiv::Font::get();
  font.draw(fb, 8, 6, "Panedeck: drag coloured windows, click to raise", kiv::xrgb(222, 222, 222));
  font.draw(fb, 8, kHeight - 14, "mouse=0,0  active=3  q/esc quits", kiv::xrgb(210, 225, 255));
  w.present();
}

// What one reading of the clock costs, to take out of the kernel-call times.
uint64_t clock_pair_ns() {
  constexpr int kReads = 20000;
  uint64_t start = now_ns();
  for (int i = 0; i < kReads; ++i) benchmark::DoNotOptimize(now_ns());
  return (now_ns() - start) / kReads;
}

// Each iteration: an emulated frame, an emulated frame with the kernel's
// handler timed, and the native pixel work of a frame.
void BM_Frame(benchmark::State& state) {
  DemoProcess demo;
  kiv::Window native("native", "", 0, kWidth, kHeight);
  for (int i = 0; i < 5; ++i) demo.run_frame();
  const uint64_t clock_cost = clock_pair_ns();
  uint64_t frame_ns = 0, timed_ns = 0, kernel_ns = 0, native_ns = 0, traps = 0;
  unsigned frame = 0;
  for (auto _ : state) {
    uint64_t t0 = now_ns();
    demo.run_frame();
    uint64_t t1 = now_ns();
    native_frame(native, frame++);
    uint64_t t2 = now_ns();
    demo.set_timing(true);
    uint64_t k0 = demo.kernel_ns(), c0 = demo.traps();
    demo.run_frame();
    uint64_t t3 = now_ns();
    demo.set_timing(false);
    frame_ns += t1 - t0;
    native_ns += t2 - t1;
    timed_ns += t3 - t2;
    kernel_ns += demo.kernel_ns() - k0;
    traps += demo.traps() - c0;
    state.SetIterationTime(static_cast<double>(t1 - t0) * 1e-9);
  }
  double n = static_cast<double>(state.iterations());
  // The timed frames carry the clock's own cost, once per call.
  double kernel = (static_cast<double>(kernel_ns) - static_cast<double>(traps * clock_cost)) / n;
  double timed = (static_cast<double>(timed_ns) - static_cast<double>(traps * clock_cost)) / n;
  double frame_us = static_cast<double>(frame_ns) / n / 1e3;
  double native_us = static_cast<double>(native_ns) / n / 1e3;
  state.counters["frame_us"] = frame_us;
  state.counters["guest_us"] = (timed - kernel) / 1e3;
  state.counters["calls_us"] = kernel / 1e3 - native_us;
  state.counters["pixels_us"] = native_us;
  state.counters["x_native"] = frame_us / native_us;
}
BENCHMARK(BM_Frame)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(1.0);

// Instructions and stores of the guest per frame, counted over frames 1 to 20.
void BM_FrameCounts(benchmark::State& state) {
  constexpr int kFrames = 20;
  GuestCounts per_frame;
  uint64_t board = 0;
  for (auto _ : state) {
    DemoProcess instructions(DemoProcess::Counting::kInstructions);
    DemoProcess stores(DemoProcess::Counting::kStores);
    DemoProcess loads(DemoProcess::Counting::kWritableLoads);
    instructions.run_frame();
    stores.run_frame();
    loads.run_frame();
    uint64_t i0 = instructions.counts().instructions, s0 = stores.counts().stores;
    uint64_t l0 = loads.counts().writable_loads;
    for (int f = 0; f < kFrames; ++f) {
      instructions.run_frame();
      stores.run_frame();
      loads.run_frame();
    }
    per_frame.writable_loads = (loads.counts().writable_loads - l0) / kFrames;
    per_frame.instructions = (instructions.counts().instructions - i0) / kFrames;
    per_frame.stores = (stores.counts().stores - s0) / kFrames;
    board = stores.checkerboard_stores();
  }
  state.counters["insns_per_frame"] = static_cast<double>(per_frame.instructions);
  state.counters["stores_per_frame"] = static_cast<double>(per_frame.stores);
  state.counters["writable_loads_per_frame"] = static_cast<double>(per_frame.writable_loads);
  state.counters["stores_per_cell"] = static_cast<double>(board) / kBoardCells;
}
BENCHMARK(BM_FrameCounts)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kivbench
