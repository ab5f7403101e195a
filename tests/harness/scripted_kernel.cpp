/*
 * Answers the guest's kernel calls from a script while recording each call. on_trap stores the
 * trap's registers, plus the path string or the passed bytes for calls that carry them. It then
 * picks the result: a queued value for that call number if one is left, else an installed handler,
 * else default_result. The default writes the guest's output into written, serves reads from the
 * input given to serve_input in chunks of at most per_read bytes, and ends the program on exit.
 */
#include "scripted_kernel.h"

#include <algorithm>

#include "kiv/calls.h"

namespace kivtest {

namespace {

// For these calls, ebx holds the address of a path string.
bool takes_path(uint32_t call) {
  switch (call) {
    case KIV_CALL_OPEN:
    case KIV_CALL_WRITEFILE:
    case KIV_CALL_MKDIR:
    case KIV_CALL_UNLINK:
    case KIV_CALL_RMDIR:
    case KIV_CALL_KIVFS_STREAM_BEGIN:
    case KIV_CALL_CHDIR:
    case KIV_CALL_MKFIFO:
    case KIV_CALL_SPAWN:
    case KIV_CALL_GUI_CREATE:
    case KIV_CALL_GUI_ATTACH:
      return true;
    default:
      return false;
  }
}

// For these calls, ecx holds the buffer address and edx its length.
bool passes_bytes(uint32_t call) {
  return call == KIV_CALL_WRITE || call == KIV_CALL_WRITEFILE ||
         call == KIV_CALL_KIVFS_STREAM_WRITE;
}

// Test data is small; a larger count is recorded only in part.
constexpr uint32_t kMaxRecorded = 1u << 20;

}  // namespace

void ScriptedKernel::result(uint32_t call, int32_t value) {
  // A handler: queued values from results still take precedence over it.
  on(call, [value](const Trap&, kiv::Machine&) { return value; });
}

void ScriptedKernel::results(uint32_t call, std::vector<int32_t> values) {
  // Replaces any values still queued for this call; once they are used up, the handler or default
  // answers.
  queued_[call].assign(values.begin(), values.end());
}

void ScriptedKernel::serve_input(std::string bytes, size_t per_read) {
  input_ = std::move(bytes);
  per_read_ = per_read;
}

size_t ScriptedKernel::count(uint32_t call) const {
  return static_cast<size_t>(
      std::count_if(traps.begin(), traps.end(), [call](const Trap& t) { return t.eax == call; }));
}

const Trap* ScriptedKernel::last(uint32_t call) const {
  for (auto it = traps.rbegin(); it != traps.rend(); ++it)
    if (it->eax == call) return &*it;
  return nullptr;
}

void ScriptedKernel::on_trap(kiv::Machine& machine) {
  kiv::TrapRegisters r = machine.trap_registers();
  Trap trap{r.eax, r.ebx, r.ecx, r.edx, r.esi, r.edi, r.ebp, {}, {}};
  // Reads up to 4096 characters; a failed read is not checked, so the path is whatever was read.
  if (takes_path(r.eax) && r.ebx != 0) machine.memory().read_string(r.ebx, 4096, &trap.path);
  if (passes_bytes(r.eax) && r.ecx != 0) {
    // Guest lengths above 1 MiB are recorded only up to that limit.
    uint32_t n = std::min(r.edx, kMaxRecorded);
    trap.data.resize(n);
    // An unreadable buffer leaves the recorded data empty instead of partial.
    if (!machine.memory().read(r.ecx, trap.data.data(), n)) trap.data.clear();
  }
  traps.push_back(trap);

  int32_t result;
  auto queued = queued_.find(r.eax);
  auto handler = handlers_.find(r.eax);
  if (queued != queued_.end() && !queued->second.empty()) {
    result = queued->second.front();
    queued->second.pop_front();
  } else if (handler != handlers_.end()) {
    // Handlers receive the trap as recorded, with its path and data already read.
    result = handler->second(traps.back(), machine);
  } else {
    result = default_result(traps.back(), machine);
  }
  machine.set_result(static_cast<uint32_t>(result));
}

int32_t ScriptedKernel::default_result(const Trap& trap, kiv::Machine& machine) {
  switch (trap.eax) {
    case KIV_CALL_WRITE:
      written.append(trap.data.begin(), trap.data.end());
      return static_cast<int32_t>(trap.edx);
    case KIV_CALL_READ: {
      // With input "hello", per_read 2 and edx 10, two bytes "he" are written and "llo" remains.
      size_t n = std::min({input_.size(), per_read_, size_t{trap.edx}});
      if (n > 0 && !machine.memory().write(trap.ecx, input_.data(), static_cast<uint32_t>(n)))
        return -14;
      input_.erase(0, n);
      return static_cast<int32_t>(n);
    }
    case KIV_CALL_EXIT:
      // The stop is recorded in the machine; the returned 0 is still set as the call's result.
      machine.exit_program(static_cast<int32_t>(trap.ebx));
      return 0;
    default:
      return 0;
  }
}

}  // namespace kivtest
