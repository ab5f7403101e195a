// A kernel for tests: records every trap with its registers (and the bytes
// or path it passed), and answers each call as the test scripts it.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "machine.h"

namespace kivtest {

struct Trap {
  uint32_t eax, ebx, ecx, edx, esi, edi, ebp;
  std::string path;           // the string at ebx, for calls that take a path or a title
  std::vector<uint8_t> data;  // the bytes passed, for write, writefile, kivfs_stream_write
};

class ScriptedKernel : public kiv::TrapHandler {
 public:
  // A handler sees the trap (already recorded) and the program's memory,
  // and returns the call's result.
  using Handler = std::function<int32_t(const Trap&, kiv::Machine&)>;

  // Unscripted calls: write accepts and collects every byte (result: the
  // count), read serves the queued input, _exit ends the run, and every
  // other call returns 0.
  void on(uint32_t call, Handler handler) { handlers_[call] = std::move(handler); }
  void result(uint32_t call, int32_t value);
  // Results for successive calls of one number; later calls fall back to
  // the default.
  void results(uint32_t call, std::vector<int32_t> values);
  // Bytes for read calls, at most `per_read` per call; once they are used
  // up, read returns 0 (end of input).
  void serve_input(std::string bytes, size_t per_read = SIZE_MAX);

  std::vector<Trap> traps;
  std::string written;  // every byte accepted by the default write

  size_t count(uint32_t call) const;
  const Trap* last(uint32_t call) const;

  void on_trap(kiv::Machine& machine) override;

 private:
  int32_t default_result(const Trap& trap, kiv::Machine& machine);

  std::map<uint32_t, Handler> handlers_;
  std::map<uint32_t, std::deque<int32_t>> queued_;
  std::string input_;
  size_t per_read_ = SIZE_MAX;
};

}  // namespace kivtest
