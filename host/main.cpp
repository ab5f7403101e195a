// kivhost: runs a kiv executable on an emulated i386 and serves its kernel
// calls. Exits with the program's status, or with one of kivhost's own
// (run_report.h) when it cannot run it, when it faults or when a signal
// stops it.
#include <signal.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "elf_image.h"
#include "gui/gui_services.h"
#include "gui/gui_setup.h"
#include "kernel.h"
#include "machine.h"
#include "options.h"
#include "process.h"
#include "run_report.h"
#include "stop_signals.h"

namespace {

using namespace kiv;

int run(const Options& options) {
  ElfImage image;
  try {
    image = load_elf_image(options.program[0]);
  } catch (const LoadError& e) {
    std::fprintf(stderr, "kivhost: %s: %s\n", options.program[0].c_str(), e.what());
    return kExitHostError;
  }
  // A bad events file stops the run here, before the program starts.
  std::unique_ptr<Compositor> compositor = make_compositor(options.gui);
  Machine machine;
  Kernel kernel(machine, {options.root, options.fast, options.trace ? stderr : nullptr});
  install_gui_services(kernel, *compositor);
  machine.set_precise_faults(options.precise_faults);
  prepare_process(machine, image, options.program);

  StopSignals signals(machine, kernel.interrupter());
  StopReason why = machine.run(image.entry);
  signals.run_finished();
  compositor->finish();

  switch (why) {
    case StopReason::kExited:
      return machine.exit_status() & 0xff;
    case StopReason::kInterrupted:
      std::fputs(signal_report(machine, image.symbols, signal_name(signals.signal())).c_str(),
                 stderr);
      return kExitSignalBase + signals.signal();
    case StopReason::kFault:
    case StopReason::kReturned:
      break;
  }
  std::fputs(fault_report(machine, image.symbols).c_str(), stderr);
  return kExitProgramFault;
}

}  // namespace

int main(int argc, char** argv) {
  block_stop_signals();
  Options options;
  try {
    options = parse_options(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::invalid_argument& e) {
    std::fprintf(stderr, "kivhost: %s\n(kivhost --help shows the usage)\n", e.what());
    return kExitHostError;
  }
  if (options.help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  // A closed standard output is the program's write error, not kivhost's end.
  signal(SIGPIPE, SIG_IGN);
  try {
    return run(options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kivhost: %s\n", e.what());
    return kExitHostError;
  }
}
