// What the benchmarks share: panedeck run frame by frame in a real kernel
// and compositor (headless, virtual sleeps), the guest's instructions and
// stores counted with emulator hooks, and a clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "elf_image.h"
#include "gui/compositor.h"
#include "kernel.h"
#include "machine.h"

namespace kivbench {

extern const char* const kBenchGuestPath;

inline uint64_t now_ns() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

// What the guest did, counted by emulator hooks.
struct GuestCounts {
  uint64_t instructions = 0;
  uint64_t stores = 0;
  uint64_t writable_loads = 0;  // loads from the stack, data and heap
};

// panedeck in kivhost's kernel and a headless compositor at 640 x 360,
// stopped after every gui_present so that frames can be run one at a time.
class DemoProcess : private kiv::TrapHandler {
 public:
  enum class Counting { kNone, kInstructions, kStores, kWritableLoads };
  explicit DemoProcess(Counting counting = Counting::kNone);
  ~DemoProcess() override;

  // Runs the program up to and including its next gui_present.
  void run_frame();

  const GuestCounts& counts() const { return counts_; }
  // Time spent inside the kernel's handler, kernel calls and compositor
  // included; kept only when timing is on.
  uint64_t kernel_ns() const { return kernel_ns_; }
  void set_timing(bool on) { timing_ = on; }
  // Guest stores made from the return of gui_clear up to the trap of the
  // frame's last checkerboard gui_fill_rect, in the last frame run.
  uint64_t checkerboard_stores() const { return board_stores_; }
  uint64_t frames() const { return compositor_->frames_presented(); }
  uint64_t traps() const { return traps_; }

 private:
  void on_trap(kiv::Machine& machine) override;
  static void count_code(uc_struct*, uint64_t, uint32_t, void* self);
  static void count_load(uc_struct*, int, uint64_t, int, int64_t, void* self);
  static void count_store(uc_struct*, int, uint64_t, int, int64_t, void* self);

  kiv::ElfImage image_;
  kiv::Machine machine_;
  std::unique_ptr<kiv::Compositor> compositor_;
  std::unique_ptr<kiv::Kernel> kernel_;
  uint32_t eip_ = 0;
  bool timing_ = false;
  uint64_t kernel_ns_ = 0;
  uint64_t traps_ = 0;
  GuestCounts counts_;
  uint32_t fills_in_frame_ = 0;
  uint64_t board_start_ = 0;
  uint64_t board_stores_ = 0;
};

// The checkerboard cells of a 640 x 360 frame.
constexpr uint32_t kBoardCells = 27 * 15;

}  // namespace kivbench
