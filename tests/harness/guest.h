// A kiv executable loaded into an emulated processor for tests: call any of
// its functions by name with 32-bit argument slots (cdecl), place data in
// its memory, read results, and script its kernel.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "elf_image.h"
#include "machine.h"
#include "scripted_kernel.h"

namespace kivtest {

// Paths of the executables under test, set by the build.
extern const char* const kPanedeckPath;
extern const char* const kKivtestPath;
extern const char* const kKivhostPath;

// Registers that a test may set before a call; unset ones start at 0.
struct Preset {
  std::optional<uint32_t> ebx, ecx, edx, esi, edi, ebp;
};

struct CallOutcome {
  kiv::StopReason reason;
  kiv::Registers regs;  // as the call left them
  int32_t exit_status;  // when reason is kExited
};

class Guest {
 public:
  // Address where a called function returns to; reaching it ends the call.
  static constexpr uint32_t kReturnAddress = 0x00300000;
  // Scratch memory for test data.
  static constexpr uint32_t kScratchBase = 0x20000000;
  static constexpr uint32_t kScratchSize = 16u << 20;
  // Blocks that end right before an unmapped page.
  static constexpr uint32_t kEdgeBase = 0x30000000;

  explicit Guest(const std::string& executable = kPanedeckPath);
  ~Guest();
  Guest(const Guest&) = delete;
  Guest& operator=(const Guest&) = delete;

  kiv::Machine& machine() { return machine_; }
  kiv::GuestMemory& memory() { return machine_.memory(); }
  ScriptedKernel& kernel() { return kernel_; }
  // Installs another trap handler (a real kernel, say) instead of the scripted one.
  void use_handler(kiv::TrapHandler* handler) { machine_.set_trap_handler(handler); }

  uint32_t symbol(std::string_view name) const;
  const kiv::ElfImage& image() const { return *image_; }

  // Calls the function with the arguments as stack slots from a clean
  // processor state; the result is eax. Throws, with the fault report,
  // when the call does not return.
  uint32_t call(std::string_view function, std::initializer_list<uint32_t> args = {});
  int32_t call_int(std::string_view function, std::initializer_list<uint32_t> args = {}) {
    return static_cast<int32_t>(call(function, args));
  }
  // A 64-bit result in edx:eax.
  uint64_t call64(std::string_view function, std::initializer_list<uint32_t> args = {});
  // A floating-point result, from ST(0).
  long double call_float(std::string_view function, std::initializer_list<uint32_t> args = {});
  // The call however it ends.
  CallOutcome call_raw(uint32_t address, std::span<const uint32_t> args, const Preset& preset = {});

  // Runs the program from its entry point with these arguments.
  CallOutcome run_program(const std::vector<std::string>& args);

  // Test data: allocated in the scratch area (never freed: each test has
  // its own Guest), filled with `fill`.
  uint32_t alloc(uint32_t size, uint8_t fill = 0);
  uint32_t str(std::string_view text);  // a NUL-terminated copy
  uint32_t bytes(std::span<const uint8_t> data);
  // A block whose last byte is followed by an unmapped page: touching
  // anything past it faults.
  uint32_t at_edge(std::string_view data);

  std::string read_string(uint32_t addr);
  std::vector<uint8_t> read(uint32_t addr, uint32_t size);
  uint32_t read_u32(uint32_t addr);
  void write(uint32_t addr, std::span<const uint8_t> data);
  void write_u32(uint32_t addr, uint32_t value);

  std::string fault_report() const;

 private:
  const kiv::ElfImage* image_;
  kiv::Machine machine_;
  ScriptedKernel kernel_;
  void* clean_context_ = nullptr;
  uint32_t scratch_next_ = kScratchBase;
  uint32_t edge_next_ = kEdgeBase;
};

// Splits a 64-bit value into its two argument slots, low word first.
inline uint32_t lo(uint64_t v) {
  return static_cast<uint32_t>(v);
}
inline uint32_t hi(uint64_t v) {
  return static_cast<uint32_t>(v >> 32);
}

}  // namespace kivtest
