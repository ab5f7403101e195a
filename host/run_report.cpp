/*
 * Turns the machine's recorded stop into the text kivhost prints. The first line gives the cause,
 * built from the fault kind, the interrupt vector or the address. It is followed by the stop
 * registers, with eip placed against the symbol table. fault_report takes the fault's own flag for
 * whether eip is exact, while signal_report always treats it as exact.
 */
#include "run_report.h"

#include "layout.h"
#include "text_format.h"

namespace kiv {

namespace {

// Names only the processor exception vectors listed here. Any other vector, such as a software
// int, yields nullptr, so the caller reports it as an int that is not served.
const char* exception_name(uint32_t vector) {
  switch (vector) {
    case 0:
      return "divide error";
    case 1:
      return "debug trap";
    case 3:
      return "breakpoint (int3)";
    case 4:
      return "overflow (into)";
    case 5:
      return "bound range exceeded";
    case 6:
      return "invalid opcode";
    case 7:
      return "FPU not available";
    case 8:
      return "double fault";
    case 10:
      return "invalid TSS";
    case 11:
      return "segment not present";
    case 12:
      return "stack segment fault";
    case 13:
      return "general protection fault";
    case 14:
      return "page fault";
    case 16:
      return "x87 floating-point exception";
    case 17:
      return "alignment check";
    case 19:
      return "SIMD floating-point exception";
    default:
      return nullptr;
  }
}

// Interrupts, emulator and host errors, invalid instructions and halts each return early with
// their own wording. Only the remaining kinds fall through to the form that shows an address.
std::string what_happened(const Fault& f) {
  switch (f.kind) {
    case FaultKind::kInterrupt:
      if (const char* name = exception_name(f.interrupt))
        return strprintf("%s (interrupt %u)", name, f.interrupt);
      return strprintf("int 0x%x, which kiv does not serve (only int 0x80 is the kernel's)",
                       f.interrupt);
    case FaultKind::kEmulatorError:
      return strprintf("the CPU emulator stopped: %s", f.detail.c_str());
    case FaultKind::kHostError:
      return f.detail;
    case FaultKind::kInvalidInstruction:
    case FaultKind::kHalt:
      return fault_kind_name(f.kind);
    default:
      break;
  }
  std::string s = strprintf("%s at 0x%08x", fault_kind_name(f.kind), f.address);
  // Both tests are half-open and use the layout constants: an address in [kStackGuardBase,
  // kStackBase) lies in the guard below the stack, and any address under kImageBase is reported as
  // near-null.
  if (f.address >= layout::kStackGuardBase && f.address < layout::kStackBase)
    s += " (stack overflow: the guard below the stack)";
  else if (f.address < layout::kImageBase)
    s += " (a null or near-null pointer)";
  return s;
}

std::string registers_and_place(const Machine& machine, const SymbolTable& symbols,
                                bool eip_precise) {
  const Registers& r = machine.stop_registers();
  std::string s = strprintf("  eip 0x%08x <%s>", r.eip, symbols.describe(r.eip).c_str());
  // In this case eip holds the start of the block, so the symbol and offset shown may lie before
  // the faulting instruction.
  if (!eip_precise)
    s += " (start of the block holding the faulting instruction; --precise-faults gives the "
         "instruction itself)";
  s += strprintf(
      "\n  eax=%08x ebx=%08x ecx=%08x edx=%08x\n  esi=%08x edi=%08x ebp=%08x esp=%08x "
      "eflags=%08x\n",
      r.eax, r.ebx, r.ecx, r.edx, r.esi, r.edi, r.ebp, r.esp, r.eflags);
  return s;
}

}  // namespace

std::string fault_report(const Machine& machine, const SymbolTable& symbols) {
  const Fault& f = machine.fault();
  return "kivhost: program fault: " + what_happened(f) + "\n" +
         registers_and_place(machine, symbols, f.eip_precise);
}

std::string signal_report(const Machine& machine, const SymbolTable& symbols, const char* signal) {
  return strprintf("kivhost: program stopped by %s\n", signal) +
         registers_and_place(machine, symbols, true);
}

}  // namespace kiv
