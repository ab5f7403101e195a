/*
 * Loads a kiv executable into an emulated i386 machine and lets a test call its functions one at a
 * time. The constructor maps the program's segments and three test areas: the stack, a one-page
 * return area and scratch memory. It then saves the processor state as a clean context. call_raw
 * restores that context before each call, builds a cdecl frame whose return address is
 * kReturnAddress, and runs until execution reaches it; call, call64 and call_float read the result
 * from that outcome. Memory is not reset between calls, so data placed by alloc, str, bytes and
 * at_edge stays for the Guest's lifetime.
 */
#include "guest.h"

#include <unicorn/unicorn.h>

#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>

#include "layout.h"
#include "process.h"
#include "run_report.h"

namespace kivtest {

namespace {

// Executables are read once per test binary.
const kiv::ElfImage& cached_image(const std::string& path) {
  // The static map lives as long as the test binary, so the returned reference stays valid for
  // every Guest. operator[] creates an empty slot on first lookup.
  static std::map<std::string, std::unique_ptr<kiv::ElfImage>> cache;
  auto& slot = cache[path];
  // If loading throws, the slot stays null, and the next Guest for the same path tries again.
  if (!slot) slot = std::make_unique<kiv::ElfImage>(kiv::load_elf_image(path));
  return *slot;
}

// Leaves one 0x1000-byte step between the call frame and the top of the stack area.
constexpr uint32_t kCallStackTop = kiv::layout::kStackTop - 0x1000;

}  // namespace

// The order matters: segments and test areas are mapped, the handler is set and the CPU is reset
// before the context is saved. Every call then starts from that state.
Guest::Guest(const std::string& executable) : image_(&cached_image(executable)) {
  if (!kiv::load_segments(machine_, *image_)) throw std::runtime_error("cannot map " + executable);
  kiv::GuestMemory& m = machine_.memory();
  bool ok =
      m.map(kiv::layout::kStackBase, kiv::layout::kStackSize, kiv::kProtRead | kiv::kProtWrite) &&
      m.map(kReturnAddress, kiv::layout::kPageSize, kiv::kProtRead | kiv::kProtExec) &&
      m.map(kScratchBase, kScratchSize, kiv::kProtRead | kiv::kProtWrite);
  if (!ok) throw std::runtime_error("cannot map the test areas");
  // 0xf4 is the x86 hlt instruction, placed at the address each called function returns to.
  uint8_t halt = 0xf4;
  m.poke(kReturnAddress, &halt, 1);
  machine_.set_trap_handler(&kernel_);
  machine_.reset_cpu();
  // The saved context holds only processor registers; the destructor frees it.
  uc_context* context = nullptr;
  uc_context_alloc(machine_.engine(), &context);
  uc_context_save(machine_.engine(), context);
  clean_context_ = context;
}

Guest::~Guest() {
  uc_context_free(static_cast<uc_context*>(clean_context_));
}

uint32_t Guest::symbol(std::string_view name) const {
  auto addr = image_->symbols.address_of(name);
  if (!addr) throw std::runtime_error("no symbol " + std::string(name));
  return *addr;
}

CallOutcome Guest::call_raw(uint32_t address, std::span<const uint32_t> args,
                            const Preset& preset) {
  // Restoring resets the registers left by the previous call; guest memory is left as it was.
  uc_context_restore(machine_.engine(), static_cast<uc_context*>(clean_context_));
  // With two arguments, sp = kCallStackTop - 12, and the frame is [return, a0, a1]. At entry,
  // [esp] is the return address and [esp+4] is the first argument, as cdecl expects.
  uint32_t sp = kCallStackTop - 4 * static_cast<uint32_t>(args.size()) - 4;
  std::vector<uint32_t> frame{kReturnAddress};
  frame.insert(frame.end(), args.begin(), args.end());
  memory().poke(sp, frame.data(), static_cast<uint32_t>(frame.size() * 4));
  machine_.set_reg(UC_X86_REG_ESP, sp);
  // Only registers the preset names are overwritten; the rest keep their clean-context values.
  auto set = [this](int reg, const std::optional<uint32_t>& v) {
    if (v) machine_.set_reg(reg, *v);
  };
  set(UC_X86_REG_EBX, preset.ebx);
  set(UC_X86_REG_ECX, preset.ecx);
  set(UC_X86_REG_EDX, preset.edx);
  set(UC_X86_REG_ESI, preset.esi);
  set(UC_X86_REG_EDI, preset.edi);
  set(UC_X86_REG_EBP, preset.ebp);
  // Runs from the function's address and stops when execution reaches kReturnAddress.
  kiv::StopReason reason = machine_.run(address, kReturnAddress);
  return {reason, machine_.stop_registers(), machine_.exit_status()};
}

uint32_t Guest::call(std::string_view function, std::initializer_list<uint32_t> args) {
  CallOutcome out =
      call_raw(symbol(function), std::span<const uint32_t>(args.begin(), args.size()));
  // Only a normal return yields eax; an exit throws with its status, and any other stop throws
  // with the fault report.
  if (out.reason == kiv::StopReason::kReturned) return out.regs.eax;
  if (out.reason == kiv::StopReason::kExited)
    throw std::runtime_error(std::string(function) + " ended the program with status " +
                             std::to_string(out.exit_status));
  throw std::runtime_error(std::string(function) + " did not return:\n" + fault_report());
}

uint64_t Guest::call64(std::string_view function, std::initializer_list<uint32_t> args) {
  // call has already run, so edx is read from the registers the call stopped with; edx=1, eax=2
  // gives 0x100000002.
  uint32_t low = call(function, args);
  return (uint64_t{machine_.stop_registers().edx} << 32) | low;
}

long double Guest::call_float(std::string_view function, std::initializer_list<uint32_t> args) {
  call(function, args);
  uint8_t raw[10];
  machine_.st0(raw);
  long double value = 0;
  std::memcpy(&value, raw, sizeof raw);  // the host's long double is the same 80-bit format
  return value;
}

CallOutcome Guest::run_program(const std::vector<std::string>& args) {
  uc_context_restore(machine_.engine(), static_cast<uc_context*>(clean_context_));
  // The program's own stack replaces the call stack; both live in the stack area.
  kiv::GuestMemory& m = memory();
  // The stack area is unmapped first so that build_initial_stack can lay out the program's stack
  // there; a result of 0 means it could not.
  m.unmap(kiv::layout::kStackBase, kiv::layout::kStackSize);
  uint32_t sp = kiv::build_initial_stack(machine_, args);
  if (sp == 0) throw std::runtime_error("cannot build the initial stack");
  machine_.set_reg(UC_X86_REG_ESP, sp);
  // No stop address: the program runs until it exits or stops for another reason.
  kiv::StopReason reason = machine_.run(image_->entry);
  return {reason, machine_.stop_registers(), machine_.exit_status()};
}

uint32_t Guest::alloc(uint32_t size, uint8_t fill) {
  uint32_t addr = scratch_next_;
  // Rounds up to 16: size 20 takes 32 bytes. Size 0 still advances by 16, so every call returns a
  // distinct address. The limit check uses 64 bits so the sum cannot wrap.
  uint32_t rounded = (size + 15) & ~15u;
  if (uint64_t{addr} + rounded > uint64_t{kScratchBase} + kScratchSize)
    throw std::runtime_error("test scratch memory exhausted");
  scratch_next_ += rounded == 0 ? 16 : rounded;
  std::vector<uint8_t> filler(size, fill);
  memory().poke(addr, filler.data(), size);
  return addr;
}

uint32_t Guest::str(std::string_view text) {
  // The extra byte is zero from alloc's default fill, so it serves as the terminator without being
  // written.
  uint32_t addr = alloc(static_cast<uint32_t>(text.size() + 1));
  memory().poke(addr, text.data(), static_cast<uint32_t>(text.size()));
  return addr;
}

uint32_t Guest::bytes(std::span<const uint8_t> data) {
  uint32_t addr = alloc(static_cast<uint32_t>(data.size()));
  memory().poke(addr, data.data(), static_cast<uint32_t>(data.size()));
  return addr;
}

uint32_t Guest::at_edge(std::string_view data) {
  // For 5 bytes, one page is mapped and the data starts 5 bytes before its end. Empty data maps a
  // page and returns its end address, right at the unmapped gap.
  uint32_t size = static_cast<uint32_t>(kiv::layout::page_ceil(data.size() == 0 ? 1 : data.size()));
  uint32_t base = edge_next_;
  // The cursor moves even when mapping fails, so later blocks never reuse this range.
  edge_next_ += size + kiv::layout::kPageSize;  // leave the page after it unmapped
  if (!memory().map(base, size, kiv::kProtRead | kiv::kProtWrite))
    throw std::runtime_error("cannot map an edge block");
  uint32_t addr = base + size - static_cast<uint32_t>(data.size());
  memory().poke(addr, data.data(), static_cast<uint32_t>(data.size()));
  return addr;
}

std::string Guest::read_string(uint32_t addr) {
  std::string s;
  // Strings longer than 1 MiB, or unreadable ones, make any status other than kOk and throw.
  if (memory().read_string(addr, 1u << 20, &s) != kiv::GuestMemory::StringStatus::kOk)
    throw std::runtime_error("unreadable string");
  return s;
}

std::vector<uint8_t> Guest::read(uint32_t addr, uint32_t size) {
  std::vector<uint8_t> out(size);
  if (!memory().read(addr, out.data(), size)) throw std::runtime_error("unreadable memory");
  return out;
}

uint32_t Guest::read_u32(uint32_t addr) {
  uint32_t v = 0;
  if (!memory().read(addr, &v, 4)) throw std::runtime_error("unreadable memory");
  return v;
}

void Guest::write(uint32_t addr, std::span<const uint8_t> data) {
  if (!memory().poke(addr, data.data(), static_cast<uint32_t>(data.size())))
    throw std::runtime_error("unmapped memory");
}

void Guest::write_u32(uint32_t addr, uint32_t value) {
  // Writes the four bytes of value in the host's byte order.
  write(addr, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(&value), 4));
}

std::string Guest::fault_report() const {
  // Passes the image's symbols so the report can name addresses.
  return kiv::fault_report(machine_, image_->symbols);
}

}  // namespace kivtest
