// kivhost's stand-in for the kiv kernel: one dispatch table by call
// number, filled by the service groups (files, processes and time, memory,
// the compositor), and the state those services keep for the program.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "fd_table.h"
#include "kiv/calls.h"
#include "interrupter.h"
#include "machine.h"
#include "sandbox.h"

namespace kiv {

class Kernel;

using ServiceFn = int32_t (*)(Kernel& kernel, void* context, const TrapRegisters& regs);

struct Service {
  const char* name = nullptr;
  ServiceFn fn = nullptr;
  void* context = nullptr;
  // How --trace shows the argument registers ebx, ecx, edx, esi, edi, ebp,
  // one code each (see trace.h); a '|' and one more code for the result.
  // Also which registers the call is given: those with a code are read,
  // the others reach it as 0 (each register read costs an emulator call).
  const char* trace = "";
  bool noreturn = false;
};

struct KernelOptions {
  std::string root = ".";
  bool fast = false;      // sleeps advance a virtual clock instead of waiting
  FILE* trace = nullptr;  // one line per call when set
};

class Kernel : public TrapHandler {
 public:
  static constexpr uint32_t kCallSlots = 256;
  static constexpr uint32_t kMaxPath = 4095;
  static constexpr int kMaxStreams = 16;

  Kernel(Machine& machine, const KernelOptions& options);
  ~Kernel() override;

  void on_trap(Machine& machine) override;
  // The call as on_trap runs it, without the trap: for benchmarks.
  int32_t dispatch(const TrapRegisters& regs);
  void install(uint32_t number, const Service& service);

  Machine& machine() { return machine_; }
  GuestMemory& memory() { return machine_.memory(); }
  Sandbox& sandbox() { return sandbox_; }
  FdTable& fds() { return fds_; }
  Interrupter& interrupter() { return interrupter_; }
  bool fast() const { return options_.fast; }

  // Reads a string argument of at most max_len bytes before its NUL; 0,
  // -EFAULT or -ENAMETOOLONG.
  int32_t read_string(uint32_t addr, uint32_t max_len, std::string* out) const;
  int32_t read_path(uint32_t addr, std::string* out) const {
    return read_string(addr, kMaxPath, out);
  }

  // Streamed file writing (kivfs_stream_*): handles 1 to kMaxStreams.
  std::array<std::unique_ptr<PendingFile>, kMaxStreams> streams;
  // Anonymous mappings by address, and their total size.
  std::map<uint32_t, uint32_t> mappings;
  uint32_t mapped_bytes = 0;
  // Time slept in fast mode.
  uint64_t virtual_ns = 0;

 private:
  Machine& machine_;
  KernelOptions options_;
  Sandbox sandbox_;
  FdTable fds_;
  Interrupter interrupter_;
  std::array<Service, kCallSlots> table_{};
  // How many argument registers each call reads: its trace codes.
  std::array<uint8_t, kCallSlots> arg_count_{};
};

// The service groups; each installs its calls into the table.
void install_file_services(Kernel& kernel);
void install_process_services(Kernel& kernel);
void install_memory_services(Kernel& kernel);
void install_unimplemented_services(Kernel& kernel);

}  // namespace kiv
