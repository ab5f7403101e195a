// One emulated i386 processor with its memory: the Unicorn engine, the
// hooks that turn int 0x80 into kernel calls and everything else into a
// recorded fault, and a run loop that always says why it stopped.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "guest_memory.h"

struct uc_struct;

namespace kiv {

class Machine;

// Receives every int 0x80; reads its arguments from the registers and
// leaves its result in eax.
class TrapHandler {
 public:
  virtual ~TrapHandler() = default;
  virtual void on_trap(Machine& machine) = 0;
};

struct Registers {
  uint32_t eax, ebx, ecx, edx, esi, edi, ebp, esp, eip, eflags;
};

// The registers of one trap: the call number and its six possible arguments.
struct TrapRegisters {
  uint32_t eax, ebx, ecx, edx, esi, edi, ebp;
};

enum class FaultKind {
  kReadUnmapped,
  kWriteUnmapped,
  kFetchUnmapped,
  kReadProtected,
  kWriteProtected,
  kFetchProtected,
  kInvalidInstruction,
  kInterrupt,  // a CPU exception or an int other than 0x80
  kHalt,
  kEmulatorError,
  kHostError,  // kivhost itself failed while serving the program
};

struct Fault {
  FaultKind kind = FaultKind::kEmulatorError;
  uint32_t address = 0;  // the data address of a memory fault
  uint32_t interrupt = 0;
  bool eip_precise = true;  // false: eip is the start of the faulting block
  std::string detail;       // the emulator's own words for kEmulatorError
};

enum class StopReason {
  kReturned,     // reached the `until` address
  kExited,       // the program ended itself through the kernel
  kFault,        // see fault()
  kInterrupted,  // request_stop() from outside, e.g. a signal
};

class Machine {
 public:
  Machine();
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  uc_struct* engine() const { return uc_; }
  GuestMemory& memory() { return memory_; }
  const GuestMemory& memory() const { return memory_; }
  void set_trap_handler(TrapHandler* handler) { trap_handler_ = handler; }

  // Makes faults report the exact instruction at some cost in speed (every
  // instruction then keeps the instruction pointer up to date).
  void set_precise_faults(bool on);

  // The processor state a kernel gives a new process: flat registers zeroed,
  // x87 control word 0x037f, MXCSR 0x1f80.
  void reset_cpu();

  uint32_t reg(int uc_reg) const;
  void set_reg(int uc_reg, uint32_t value);
  Registers registers() const;
  TrapRegisters trap_registers() const;
  // A trap's registers read in two steps, since every register read is a
  // call into the emulator and most calls take at most two arguments:
  // eax, ebx and ecx (the others 0), then, for a call that takes `args`
  // argument registers (ebx, ecx, edx, esi, edi, ebp), those from edx on.
  TrapRegisters trap_head() const;
  void read_more_arguments(TrapRegisters* r, int args) const;
  void set_result(uint32_t eax);
  // ST(0) of the x87 stack, as the 10 bytes of an 80-bit extended value.
  void st0(uint8_t out[10]) const;

  // Runs from `begin` until the program exits, faults, is stopped, or (when
  // `until` is non-zero) reaches `until`.
  StopReason run(uint32_t begin, uint32_t until = 0);

  // For the kernel, during a trap: end the run because the program exited.
  void exit_program(int32_t status);
  int32_t exit_status() const { return exit_status_; }
  const Fault& fault() const { return fault_; }
  // Registers as they were when the run stopped.
  const Registers& stop_registers() const { return stop_registers_; }

  // Safe from any thread: ends the current or next run with kInterrupted.
  void request_stop();
  bool stop_requested() const { return stop_requested_.load(); }

 private:
  static void on_interrupt(uc_struct* uc, uint32_t intno, void* self);
  static bool on_invalid_memory(uc_struct* uc, int type, uint64_t address, int size, int64_t value,
                                void* self);
  static void on_code(uc_struct* uc, uint64_t address, uint32_t size, void* self);
  void record_fault(Fault fault);
  void serve_trap();

  uc_struct* uc_ = nullptr;
  GuestMemory memory_;
  TrapHandler* trap_handler_ = nullptr;
  size_t precise_hook_ = 0;
  bool exited_ = false;
  bool faulted_ = false;
  int32_t exit_status_ = 0;
  Fault fault_;
  Registers stop_registers_{};
  std::atomic<bool> stop_requested_{false};
};

const char* fault_kind_name(FaultKind kind);

}  // namespace kiv
