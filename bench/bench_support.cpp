#include "bench_support.h"

#include <unicorn/unicorn.h>

#include <stdexcept>

#include "gui/display.h"
#include "gui/gui_services.h"
#include "guest.h"
#include "kiv/calls.h"
#include "layout.h"
#include "process.h"

namespace kivbench {

const char* const kBenchGuestPath = KIV_BENCHGUEST_PATH;

DemoProcess::DemoProcess(Counting counting)
    : image_(kiv::load_elf_image(kivtest::kPanedeckPath)),
      compositor_(std::make_unique<kiv::Compositor>(kiv::make_headless_display(),
                                                    kiv::CompositorSettings{})),
      kernel_(std::make_unique<kiv::Kernel>(machine_, kiv::KernelOptions{".", true, nullptr})) {
  kiv::install_gui_services(*kernel_, *compositor_);
  kiv::prepare_process(machine_, image_, {"panedeck"});
  machine_.set_trap_handler(this);
  eip_ = image_.entry;
  uc_hook hook;
  // Instructions are counted one by one (a code hook) and stores by a
  // memory-write hook, each in a run of its own: the hooks change how the
  // emulator translates and runs the code, so no timed run has them.
  if (counting == Counting::kInstructions)
    uc_hook_add(machine_.engine(), &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&count_code), this,
                1, 0);
  // Loads from the writable regions (data, bss and heap just above the
  // text, and the stack), which the memory-mapped-I/O variant would serve.
  if (counting == Counting::kWritableLoads) {
    uc_hook_add(machine_.engine(), &hook, UC_HOOK_MEM_READ, reinterpret_cast<void*>(&count_load),
                this, kiv::layout::kStackBase, kiv::layout::kStackTop - 1);
    for (const kiv::Segment& s : image_.segments)
      if (s.prot & kiv::kProtWrite)
        uc_hook_add(machine_.engine(), &hook, UC_HOOK_MEM_READ,
                    reinterpret_cast<void*>(&count_load), this, s.vaddr, s.vaddr + s.memsz - 1);
  }
  if (counting == Counting::kStores)
    uc_hook_add(machine_.engine(), &hook, UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(&count_store),
                this, 1, 0);
}

DemoProcess::~DemoProcess() {
  machine_.set_trap_handler(nullptr);
}

void DemoProcess::run_frame() {
  uint64_t before = frames();
  machine_.run(eip_);
  eip_ = machine_.stop_registers().eip;
  if (frames() != before + 1) throw std::runtime_error("panedeck did not present a frame");
}

void DemoProcess::on_trap(kiv::Machine& machine) {
  uint32_t call = machine.reg(UC_X86_REG_EAX);
  ++traps_;
  if (call == KIV_CALL_GUI_CLEAR) {
    fills_in_frame_ = 0;
  } else if (call == KIV_CALL_GUI_FILL_RECT && ++fills_in_frame_ == kBoardCells) {
    board_stores_ = counts_.stores - board_start_;
  }
  if (timing_) {
    uint64_t start = now_ns();
    kernel_->on_trap(machine);
    kernel_ns_ += now_ns() - start;
  } else {
    kernel_->on_trap(machine);
  }
  if (call == KIV_CALL_GUI_CLEAR) board_start_ = counts_.stores;
  // Hand control back to run_frame() once the frame is shown.
  if (call == KIV_CALL_GUI_PRESENT) uc_emu_stop(machine.engine());
}

void DemoProcess::count_code(uc_struct*, uint64_t, uint32_t, void* self) {
  ++static_cast<DemoProcess*>(self)->counts_.instructions;
}

void DemoProcess::count_load(uc_struct*, int, uint64_t, int, int64_t, void* self) {
  ++static_cast<DemoProcess*>(self)->counts_.writable_loads;
}

void DemoProcess::count_store(uc_struct*, int, uint64_t, int, int64_t, void* self) {
  ++static_cast<DemoProcess*>(self)->counts_.stores;
}

}  // namespace kivbench
