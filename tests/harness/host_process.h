// kivhost as a child process that a test watches closely: started with
// extra environment variables and its output discarded, then waited for
// with its peak memory, or killed outright when it stops itself.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace kivtest {

struct HostOutcome {
  bool killed = false;     // it stopped itself (SIGSTOP) and was killed there
  int status = -1;         // the exit status when it exited
  long peak_rss_kib = -1;  // its peak resident memory (VmHWM), from wait4
};

// Starts argv[0] with the current environment plus `env` (NAME=VALUE
// entries, each replacing a variable of that name); standard input and
// error are /dev/null, and so is standard output unless `out` is given.
pid_t start_quiet(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                  int out = -1);

// Waits for the child: when it stops itself it is killed with SIGKILL on
// the spot; otherwise it runs to its end.
HostOutcome finish(pid_t pid);

// ASAN_OPTIONS as the tests run with them, plus `more` (colon-separated).
std::string asan_options_with(const std::string& more);

}  // namespace kivtest
