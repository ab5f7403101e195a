#include "stop_signals.h"

#include <pthread.h>
#include <signal.h>

#include <chrono>

#include "interrupter.h"
#include "machine.h"

namespace kiv {

namespace {

// Wakes the waiting thread when kivhost itself is done.
constexpr int kWakeSignal = SIGUSR2;

sigset_t stop_set() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, kWakeSignal);
  return set;
}

}  // namespace

const char* signal_name(int signal) {
  switch (signal) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    default:
      return "a signal";
  }
}

void block_stop_signals() {
  sigset_t set = stop_set();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

StopSignals::StopSignals(Machine& machine, Interrupter& interrupter)
    : machine_(machine), interrupter_(interrupter) {
  block_stop_signals();
  thread_ = std::thread([this] { wait(); });
}

StopSignals::~StopSignals() {
  finished_.store(true);
  pthread_kill(thread_.native_handle(), kWakeSignal);
  thread_.join();
}

void StopSignals::run_finished() {
  finished_.store(true);
}

void StopSignals::wait() {
  sigset_t set = stop_set();
  int sig = 0;
  while (sigwait(&set, &sig) == 0) {
    if (sig == kWakeSignal) {
      if (finished_.load()) return;
      continue;
    }
    signal_.store(sig);
    interrupter_.trigger();
    // A stop that lands just before the emulator starts is lost, so keep
    // asking until the run is over.
    while (!finished_.load()) {
      machine_.request_stop();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return;
  }
}

}  // namespace kiv
