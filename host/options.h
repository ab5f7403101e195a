// kivhost's command line: kivhost [OPTIONS] PROGRAM [ARGS...]
#pragma once

#include <string>
#include <vector>

#include "gui/gui_options.h"

namespace kiv {

struct Options {
  std::string root = ".";
  bool trace = false;
  bool fast = false;
  bool precise_faults = false;
  bool help = false;
  GuiOptions gui;
  std::vector<std::string> program;  // the executable's path, then its arguments
};

// Parses argv (without argv[0]); options end at the first argument that is
// not one, or after "--". Throws std::invalid_argument with a one-line
// message on a bad command line.
Options parse_options(const std::vector<std::string>& args);

extern const char* const kUsage;

}  // namespace kiv
