/*
 * Serves kernel calls through a table of 256 slots. The constructor has each service group fill
 * the table through install, then registers the kernel as the machine's trap handler, and the
 * destructor removes it again. On each int 0x80, on_trap reads only the argument registers the
 * call's trace string names, runs dispatch and puts the result in eax, printing one line per call
 * when tracing is on. A number of 256 or more, or a slot with no function, gets -ENOSYS; the calls
 * listed in kUnimplemented also get -ENOSYS, but with a name and trace codes of their own.
 */
#include "kernel.h"

#include <cerrno>
#include <cstring>

#include "trace.h"

namespace kiv {

Kernel::Kernel(Machine& machine, const KernelOptions& options)
    : machine_(machine), options_(options), sandbox_(options.root) {
  // install overwrites a slot, so for one call number a group installed later replaces one
  // installed earlier.
  install_file_services(*this);
  install_process_services(*this);
  install_memory_services(*this);
  install_unimplemented_services(*this);
  machine_.set_trap_handler(this);
}

Kernel::~Kernel() {
  // Clears the handler so that the machine holds no pointer to a destroyed kernel.
  machine_.set_trap_handler(nullptr);
}

// Stores the service and its argument count, which is the length of its trace string up to '|'.
// For example, "sxd|d" gives 3, so on_trap also reads edx; a trace with no '|' counts every code.
void Kernel::install(uint32_t number, const Service& service) {
  // Numbers past the table are dropped without a word, and dispatch then answers -ENOSYS for them.
  if (number >= kCallSlots) return;
  table_[number] = service;
  // One trace code per argument register, up to the '|' before the result's.
  arg_count_[number] = static_cast<uint8_t>(std::strcspn(service.trace, "|"));
}

int32_t Kernel::dispatch(const TrapRegisters& regs) {
  // The range check comes first, so table_ is never indexed past its last slot.
  if (regs.eax >= kCallSlots || !table_[regs.eax].fn) return -ENOSYS;
  const Service& s = table_[regs.eax];
  return s.fn(*this, s.context, regs);
}

void Kernel::on_trap(Machine& machine) {
  // eax, ebx and ecx in one read, edx and on only for the calls that take
  // them (all for the trace, which also shows unknown calls' arguments):
  // each read is a call into the emulator, and this path runs some 400
  // times a frame.
  TrapRegisters regs = machine.trap_head();
  // With tracing off, a call whose count is 3 reads only edx on top of trap_head, a count of 2 or
  // less reads nothing more, and an unknown number reads nothing. With tracing on, every argument
  // register is read.
  machine.read_more_arguments(&regs, options_.trace          ? 6
                                     : regs.eax < kCallSlots ? arg_count_[regs.eax]
                                                             : 0);
  int32_t result = dispatch(regs);
  // A negative errno result reaches eax as its two's complement, so -38 becomes 0xffffffda.
  machine.set_result(static_cast<uint32_t>(result));
  if (options_.trace) {
    // s is null for numbers out of range and for empty slots; such calls are traced as "call_N"
    // with the fallback codes "xxx".
    const Service* s = regs.eax < kCallSlots && table_[regs.eax].fn ? &table_[regs.eax] : nullptr;
    std::string unknown = "call_" + std::to_string(regs.eax);
    std::string line = trace_line(s ? s->name : unknown.c_str(), s ? s->trace : "xxx", regs, result,
                                  s && s->noreturn, memory());
    line += '\n';
    std::fputs(line.c_str(), options_.trace);
  }
}

int32_t Kernel::read_string(uint32_t addr, uint32_t max_len, std::string* out) const {
  switch (machine_.memory().read_string(addr, max_len, out)) {
    case GuestMemory::StringStatus::kOk:
      return 0;
    case GuestMemory::StringStatus::kTooLong:
      return -ENAMETOOLONG;
    case GuestMemory::StringStatus::kFault:
      break;
  }
  // Reached for kFault and for any status that the switch does not name.
  return -EFAULT;
}

namespace {

int32_t not_implemented(Kernel&, void*, const TrapRegisters&) {
  return -ENOSYS;
}

struct Unimplemented {
  uint32_t number;
  const char* name;
  const char* trace;
};

// Services that kivhost answers with -ENOSYS (-38) for now.
constexpr Unimplemented kUnimplemented[] = {
    {KIV_CALL_GUI_DRAW_LINE, "gui_draw_line", "dx"},
    {KIV_CALL_GUI_SET_FONT, "gui_set_font", "dx"},
    {KIV_CALL_GUI_BLIT_RGB565, "gui_blit_rgb565", "dx"},
    {KIV_CALL_GUI_DRAW_ICON, "gui_draw_icon", "dx"},
    {KIV_CALL_GUI_DRAW_CHAR, "gui_draw_char", "dx"},
    {KIV_CALL_GUI_GET_FONT_METRICS, "gui_get_font_metrics", "dx"},
    {KIV_CALL_GUI_LOAD_FONT, "gui_load_font", "dx"},
    {KIV_CALL_GUI_DRAW_TEXT_FONT, "gui_draw_text_font", "dx"},
    {KIV_CALL_GUI_DRAW_CHAR_FONT, "gui_draw_char_font", "dx"},
    {KIV_CALL_PIPE, "pipe", "x"},
    {KIV_CALL_MKFIFO, "mkfifo", "s"},
    {KIV_CALL_DUP, "dup", "d"},
    {KIV_CALL_DUP2, "dup2", "dd"},
    {KIV_CALL_FD_SET_INHERIT, "fd_set_inherit", "d"},
    {KIV_CALL_FD_SET_STDIO, "fd_set_stdio", "ddd"},
    {KIV_CALL_FD_SET_NONBLOCK, "fd_set_nonblock", "dd"},
    {KIV_CALL_SPAWN, "spawn", "sxd"},
    {KIV_CALL_WAITPID, "waitpid", "dxd"},
    {KIV_CALL_SPAWN_EX, "spawn_ex", "X"},
};

}  // namespace

void install_unimplemented_services(Kernel& kernel) {
  // Each entry gets not_implemented with a null context, so it always answers -ENOSYS. Its name
  // and trace codes still let the trace name the call and show its arguments.
  for (const Unimplemented& u : kUnimplemented)
    kernel.install(u.number, {u.name, not_implemented, nullptr, u.trace});
}

}  // namespace kiv
