// Runs a host command to its end with the given standard input and
// collects its output and status, for whole-program tests through kivhost.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace kivtest {

struct CommandResult {
  int status = -1;  // the exit status, or 128 + N when signal N ended it
  std::string out;
  std::string err;
};

// `on_output` (when given) is called with the child's process id and its
// standard output so far, each time more of it arrives; `on_error` the
// same for its standard error.
CommandResult run_command(
    const std::vector<std::string>& argv, const std::string& input = "",
    const std::function<void(int pid, const std::string& out)>& on_output = {},
    const std::function<void(int pid, const std::string& err)>& on_error = {});

}  // namespace kivtest
