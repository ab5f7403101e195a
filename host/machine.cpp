/*
 * Wraps a 32-bit x86 Unicorn engine and its guest memory. The constructor opens the engine, hooks
 * interrupts and invalid memory accesses, and resets the CPU. run starts emulation and, once
 * uc_emu_start returns, picks a StopReason from the flags the hooks set (exited_, faulted_), the
 * emulator's error code, stop_requested_ and the final eip. int 0x80 goes through serve_trap to
 * the trap handler; any other interrupt, and any bad memory access, is recorded as a Fault and
 * stops the run. The register readers batch their reads because each read is a call into the
 * emulator.
 */
#include "machine.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace kiv {

namespace {

constexpr uint32_t kSyscallInterrupt = 0x80;

// open_engine runs in the member initializer, so when it throws no Machine exists and its
// destructor never calls uc_close on a null engine.
uc_engine* open_engine() {
  uc_engine* uc = nullptr;
  uc_err err = uc_open(UC_ARCH_X86, UC_MODE_32, &uc);
  if (err != UC_ERR_OK)
    throw std::runtime_error(std::string("cannot start the CPU emulator: ") + uc_strerror(err));
  return uc;
}

// Any access type not listed here, such as a fetch or access that is otherwise invalid, is
// reported as kEmulatorError.
FaultKind memory_fault_kind(int type) {
  switch (type) {
    case UC_MEM_READ_UNMAPPED:
      return FaultKind::kReadUnmapped;
    case UC_MEM_WRITE_UNMAPPED:
      return FaultKind::kWriteUnmapped;
    case UC_MEM_FETCH_UNMAPPED:
      return FaultKind::kFetchUnmapped;
    case UC_MEM_READ_PROT:
      return FaultKind::kReadProtected;
    case UC_MEM_WRITE_PROT:
      return FaultKind::kWriteProtected;
    case UC_MEM_FETCH_PROT:
      return FaultKind::kFetchProtected;
    default:
      return FaultKind::kEmulatorError;
  }
}

}  // namespace

// The final return covers a value outside the enumerators.
const char* fault_kind_name(FaultKind kind) {
  switch (kind) {
    case FaultKind::kReadUnmapped:
      return "read from unmapped memory";
    case FaultKind::kWriteUnmapped:
      return "write to unmapped memory";
    case FaultKind::kFetchUnmapped:
      return "execution of unmapped memory";
    case FaultKind::kReadProtected:
      return "read from protected memory";
    case FaultKind::kWriteProtected:
      return "write to read-only memory";
    case FaultKind::kFetchProtected:
      return "execution of non-executable memory";
    case FaultKind::kInvalidInstruction:
      return "invalid instruction";
    case FaultKind::kInterrupt:
      return "processor exception";
    case FaultKind::kHalt:
      return "halt instruction";
    case FaultKind::kEmulatorError:
      return "emulator error";
    case FaultKind::kHostError:
      return "host error";
  }
  return "fault";
}

Machine::Machine() : uc_(open_engine()), memory_(uc_) {
  uc_hook hook;
  // A hook range with a begin above its end (1, 0) covers every address. The handles are
  // discarded, so these two hooks stay for the engine's whole life.
  uc_hook_add(uc_, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(&Machine::on_interrupt), this, 1,
              0);
  uc_hook_add(uc_, &hook, UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(&Machine::on_invalid_memory),
              this, 1, 0);
  reset_cpu();
}

Machine::~Machine() {
  // The engine goes first: it still refers to the memory regions' host pages.
  uc_close(uc_);
}

void Machine::set_precise_faults(bool on) {
  // Does nothing when the state is unchanged, so the translation cache is flushed only on a real
  // switch.
  if (on == (precise_hook_ != 0)) return;
  if (on) {
    uc_hook hook;
    // on_code is empty; once it is registered as a code hook, the engine keeps eip exact for each
    // instruction.
    uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&Machine::on_code), this, 1, 0);
    precise_hook_ = hook;
  } else {
    uc_hook_del(uc_, precise_hook_);
    precise_hook_ = 0;
  }
  // Blocks translated before the change keep their old form until flushed.
  uc_ctl_remove_cache(uc_, 0, 0xffffffffull);
}

void Machine::reset_cpu() {
  static constexpr int kZeroed[] = {UC_X86_REG_EAX, UC_X86_REG_EBX, UC_X86_REG_ECX, UC_X86_REG_EDX,
                                    UC_X86_REG_ESI, UC_X86_REG_EDI, UC_X86_REG_EBP, UC_X86_REG_ESP};
  for (int r : kZeroed) set_reg(r, 0);
  set_reg(UC_X86_REG_EFLAGS, 0x202);
  // A tag word with every field set marks all eight x87 registers empty, so the FPU stack starts
  // empty.
  uint16_t control = 0x037f, status = 0, tags = 0xffff;
  uc_reg_write(uc_, UC_X86_REG_FPCW, &control);
  uc_reg_write(uc_, UC_X86_REG_FPSW, &status);
  uc_reg_write(uc_, UC_X86_REG_FPTAG, &tags);
  uint32_t mxcsr = 0x1f80;
  uc_reg_write(uc_, UC_X86_REG_MXCSR, &mxcsr);
}

// When the read fails, 0 is returned.
uint32_t Machine::reg(int uc_reg) const {
  uint32_t value = 0;
  uc_reg_read(uc_, uc_reg, &value);
  return value;
}

void Machine::set_reg(int uc_reg, uint32_t value) {
  uc_reg_write(uc_, uc_reg, &value);
}

Registers Machine::registers() const {
  Registers r{};
  int ids[] = {UC_X86_REG_EAX, UC_X86_REG_EBX, UC_X86_REG_ECX, UC_X86_REG_EDX, UC_X86_REG_ESI,
               UC_X86_REG_EDI, UC_X86_REG_EBP, UC_X86_REG_ESP, UC_X86_REG_EIP, UC_X86_REG_EFLAGS};
  void* vals[] = {&r.eax, &r.ebx, &r.ecx, &r.edx, &r.esi,
                  &r.edi, &r.ebp, &r.esp, &r.eip, &r.eflags};
  uc_reg_read_batch(uc_, ids, vals, 10);
  return r;
}

TrapRegisters Machine::trap_registers() const {
  TrapRegisters r{};
  int ids[] = {UC_X86_REG_EAX, UC_X86_REG_EBX, UC_X86_REG_ECX, UC_X86_REG_EDX,
               UC_X86_REG_ESI, UC_X86_REG_EDI, UC_X86_REG_EBP};
  void* vals[] = {&r.eax, &r.ebx, &r.ecx, &r.edx, &r.esi, &r.edi, &r.ebp};
  uc_reg_read_batch(uc_, ids, vals, 7);
  return r;
}

TrapRegisters Machine::trap_head() const {
  TrapRegisters r{};
  int ids[] = {UC_X86_REG_EAX, UC_X86_REG_EBX, UC_X86_REG_ECX};
  void* vals[] = {&r.eax, &r.ebx, &r.ecx};
  uc_reg_read_batch(uc_, ids, vals, 3);
  return r;
}

// With args = 3, min(3, 6) - 2 = 1, so only edx is read; with args = 6 or more, all four of edx to
// ebp are read. With args of 2 or less nothing is read, and those fields keep the zeros from
// trap_head.
void Machine::read_more_arguments(TrapRegisters* r, int args) const {
  int ids[] = {UC_X86_REG_EDX, UC_X86_REG_ESI, UC_X86_REG_EDI, UC_X86_REG_EBP};
  void* vals[] = {&r->edx, &r->esi, &r->edi, &r->ebp};
  if (args > 2) uc_reg_read_batch(uc_, ids, vals, std::min(args, 6) - 2);
}

void Machine::set_result(uint32_t eax) {
  uc_reg_write(uc_, UC_X86_REG_EAX, &eax);
}

// Takes ST(0) to be FP0 plus TOP, the status word's bits 11 to 13.
void Machine::st0(uint8_t out[10]) const {
  uint16_t status = 0;
  uc_reg_read(uc_, UC_X86_REG_FPSW, &status);
  int top = (status >> 11) & 7;
  uint8_t value[16] = {};  // the emulator stores the 64-bit significand, then the exponent
  uc_reg_read(uc_, UC_X86_REG_FP0 + top, value);
  std::memcpy(out, value, 10);
}

StopReason Machine::run(uint32_t begin, uint32_t until) {
  // Clears the previous run's flags. stop_requested_ is never cleared, so once a stop is requested
  // every later run returns kInterrupted at once.
  exited_ = false;
  faulted_ = false;
  if (stop_requested_.load()) return StopReason::kInterrupted;
  uc_err err = uc_emu_start(uc_, begin, until, 0, 0);
  // Taken before the outcome is classified, so reports see the state at the stop whatever the
  // reason.
  stop_registers_ = registers();
  // Flags set by hooks win over the emulator's error. An invalid access makes uc_emu_start fail,
  // but the precise FaultKind recorded by on_invalid_memory is what gets reported.
  if (exited_) return StopReason::kExited;
  if (faulted_) return StopReason::kFault;
  if (err == UC_ERR_INSN_INVALID) {
    record_fault({FaultKind::kInvalidInstruction, 0, 0, true, {}});
    return StopReason::kFault;
  }
  if (err != UC_ERR_OK) {
    record_fault({FaultKind::kEmulatorError, 0, 0, true, uc_strerror(err)});
    return StopReason::kFault;
  }
  if (stop_requested_.load()) return StopReason::kInterrupted;
  // until == 0 means there is no return address, so a clean stop there can only be the hlt case
  // below.
  if (until != 0 && stop_registers_.eip == until) return StopReason::kReturned;
  // The emulator stops without an error at a hlt instruction.
  record_fault({FaultKind::kHalt, 0, 0, true, {}});
  return StopReason::kFault;
}

// Called from inside a trap. uc_emu_stop makes uc_emu_start return, and run then reports kExited.
void Machine::exit_program(int32_t status) {
  exited_ = true;
  exit_status_ = status;
  uc_emu_stop(uc_);
}

void Machine::request_stop() {
  // The flag is set before the emulator is stopped, so the checks in run and on_interrupt see it.
  // When no run is going, the next run returns at its first check.
  stop_requested_.store(true);
  uc_emu_stop(uc_);
}

void Machine::record_fault(Fault fault) {
  fault_ = std::move(fault);
  faulted_ = true;
}

void Machine::on_interrupt(uc_struct* uc, uint32_t intno, void* self) {
  auto* m = static_cast<Machine*>(self);
  // A pending stop wins, so the trap is not served and eax keeps the call number.
  if (m->stop_requested_.load()) {
    uc_emu_stop(uc);
    return;
  }
  if (intno == kSyscallInterrupt) {
    m->serve_trap();
    return;
  }
  // A CPU exception (divide error, general protection, ...) or an int n
  // other than 0x80: the program cannot go on.
  m->record_fault({FaultKind::kInterrupt, 0, intno, true, {}});
  uc_emu_stop(uc);
}

bool Machine::on_invalid_memory(uc_struct*, int type, uint64_t address, int, int64_t, void* self) {
  auto* m = static_cast<Machine*>(self);
  // eip counts as exact only while the code hook is installed.
  m->record_fault(
      {memory_fault_kind(type), static_cast<uint32_t>(address), 0, m->precise_hook_ != 0, {}});
  return false;  // do not retry: the run stops with this fault
}

// No exception may cross the emulator's C frames: a service that fails in
// an unforeseen way (the host out of memory, say) ends the run as a fault.
void Machine::serve_trap() {
  // With no handler installed, for example after the kernel is destroyed, each call gets -38, the
  // value the kernel gives as -ENOSYS.
  if (!trap_handler_) {
    set_result(static_cast<uint32_t>(-38));
    return;
  }
  try {
    trap_handler_->on_trap(*this);
  } catch (const std::exception& e) {
    record_fault({FaultKind::kHostError, 0, kSyscallInterrupt, true,
                  std::string("kivhost could not serve a kernel call: ") + e.what()});
    uc_emu_stop(uc_);
  }
}

// Has an empty body: it acts only by being registered (see set_precise_faults).
void Machine::on_code(uc_struct*, uint64_t, uint32_t, void*) {}

}  // namespace kiv
