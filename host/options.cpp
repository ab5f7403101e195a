#include "options.h"

#include <stdexcept>

namespace kiv {

const char* const kUsage =
    "usage: kivhost [OPTIONS] PROGRAM [ARGS...]\n"
    "Runs a kiv executable (static 32-bit i386 ELF) and exits with its status.\n"
    "\n"
    "  --root DIR        the directory the program sees as / (default: .)\n"
    "  --trace           one line per kernel call on standard error\n"
    "  --fast            sleeps advance a virtual clock instead of waiting\n"
    "  --precise-faults  fault reports name the exact instruction (slower)\n"
    "  -h, --help        this text\n"
    "\n"
    "Exit status: the program's, or 125 when kivhost cannot run it, 126 when it\n"
    "faults, 128+N when signal N stopped it.\n";

Options parse_options(const std::vector<std::string>& args) {
  Options o;
  size_t i = 0;
  auto value = [&](const std::string& name) -> const std::string& {
    if (i + 1 >= args.size()) throw std::invalid_argument(name + " needs a value");
    return args[++i];
  };
  for (; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") {
      ++i;
      break;
    }
    if (a.empty() || a[0] != '-') break;
    if (a == "--root") {
      o.root = value(a);
    } else if (a == "--trace") {
      o.trace = true;
    } else if (a == "--fast") {
      o.fast = true;
    } else if (a == "--precise-faults") {
      o.precise_faults = true;
    } else if (a == "-h" || a == "--help") {
      o.help = true;
      return o;
    } else {
      throw std::invalid_argument("unknown option " + a);
    }
  }
  o.program.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  if (o.program.empty()) throw std::invalid_argument("no program given");
  return o;
}

}  // namespace kiv
