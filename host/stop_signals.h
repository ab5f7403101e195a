// SIGINT and SIGTERM end the running program cleanly: a thread of its own
// waits for them and stops the emulator and any host wait of the kernel,
// also when the program is in a loop that never makes a call.
#pragma once

#include <atomic>
#include <thread>

namespace kiv {

class Interrupter;
class Machine;

// Blocks SIGINT and SIGTERM in the calling thread and every thread it
// starts later: call it first thing in main, so that a signal that comes
// early waits for StopSignals instead of killing kivhost.
void block_stop_signals();

class StopSignals {
 public:
  // Needs block_stop_signals() to have run before any thread started.
  StopSignals(Machine& machine, Interrupter& interrupter);
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Call once the run is over: the waiting thread stops asking the emulator to stop.
  void run_finished();
  int signal() const { return signal_.load(); }  // 0 when none came

 private:
  void wait();

  Machine& machine_;
  Interrupter& interrupter_;
  std::atomic<int> signal_{0};
  std::atomic<bool> finished_{false};
  std::thread thread_;
};

const char* signal_name(int signal);

}  // namespace kiv
