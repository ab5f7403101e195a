/*
 * Turns kivhost's argument list into Options. parse_options walks the arguments in order and takes
 * option values through a lambda that moves the shared index forward. It passes any option it does
 * not know to parse_gui_option, and throws when that one does not know it either. Options end at
 * the first argument that does not start with '-', or just after "--"; the rest is the program and
 * its arguments. Numeric values go through parse_number, which throws std::invalid_argument naming
 * the option. --help returns at once, skipping every later check.
 */
#include "options.h"

#include <cstdint>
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
    "The program's windows:\n"
    "  --headless        draw without showing any window (the default when\n"
    "                    neither DISPLAY nor WAYLAND_DISPLAY is set)\n"
    "  --scale N         show window contents N times magnified (1 to 8)\n"
    "  --events FILE     scripted input: lines 'FRAME key CODE' or\n"
    "                    'FRAME mouse X Y BUTTONS', delivered during frame FRAME\n"
    "  --frames N        end the program (status 0) after N presented frames\n"
    "  --screenshot FILE.png\n"
    "                    write the last presented frame when the run ends\n"
    "  --screenshot-at N:FILE.png\n"
    "                    write frame N (0 is the first) when it is presented;\n"
    "                    may be given several times\n"
    "  --vnc [ADDR:]PORT serve the window to VNC viewers and browsers (noVNC)\n"
    "                    on ADDR (default 127.0.0.1, this machine only); PORT 0\n"
    "                    takes the first free port from 5900 on\n"
    "  --vnc-password-file FILE\n"
    "                    viewers must give the password on FILE's first line\n"
    "\n"
    "Exit status: the program's, or 125 when kivhost cannot run it, 126 when it\n"
    "faults, 128+N when signal N stopped it.\n";

namespace {

// A whole decimal number from min to max, or a message naming the option.
uint32_t parse_number(const std::string& option, const std::string& text, uint32_t min,
                      uint32_t max) {
  // Only digits are allowed. The ten-digit limit keeps v within 9999999999, so it cannot overflow
  // before the range check. "4294967296" gets through the loop, then fails against a max of
  // UINT32_MAX; "", "+5", "-1" and " 5" are all rejected.
  uint64_t v = 0;
  bool ok = !text.empty() && text.size() <= 10;
  for (char c : text) {
    if (c < '0' || c > '9') ok = false;
    // After a bad character, ok stays false and v stops growing.
    if (ok) v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (!ok || v < min || v > max)
    throw std::invalid_argument(option + " needs a whole number from " + std::to_string(min) +
                                " to " + std::to_string(max) + ", not '" + text + "'");
  return static_cast<uint32_t>(v);
}

// Splits at the first colon: "12:a:b.png" gives frame 12 and the file "a:b.png". An empty file
// name is rejected here, and an empty frame is rejected by parse_number under the option name
// "--screenshot-at frame".
FrameShot parse_frame_shot(const std::string& option, const std::string& text) {
  size_t colon = text.find(':');
  if (colon == std::string::npos || colon + 1 == text.size())
    throw std::invalid_argument(option + " needs FRAME:FILE.png, not '" + text + "'");
  return {parse_number(option + " frame", text.substr(0, colon), 0, UINT32_MAX),
          text.substr(colon + 1)};
}

// Takes in `a` when it is one of the compositor's options, reading its
// value (if it has one) through value(); false when it is not one.
template <typename Value>
bool parse_gui_option(const std::string& a, Value value, GuiOptions* gui) {
  // value is called only by options that take one, so only they advance the index. A repeated
  // option replaces its earlier value, except --screenshot-at, which appends.
  if (a == "--headless") {
    gui->headless = true;
  } else if (a == "--scale") {
    gui->scale = static_cast<int>(parse_number(a, value(a), 1, 8));
  } else if (a == "--events") {
    gui->events_file = value(a);
  } else if (a == "--frames") {
    gui->frames = parse_number(a, value(a), 1, UINT32_MAX);
  } else if (a == "--screenshot") {
    gui->screenshot = value(a);
  } else if (a == "--screenshot-at") {
    gui->screenshots_at.push_back(parse_frame_shot(a, value(a)));
  } else if (a == "--vnc") {
    parse_vnc_endpoint(value(a), &gui->vnc);
  } else if (a == "--vnc-password-file") {
    gui->vnc.password_file = value(a);
  } else {
    return false;
  }
  return true;
}

}  // namespace

Options parse_options(const std::vector<std::string>& args) {
  Options o;
  size_t i = 0;
  // Captures i by reference: it moves i onto the value and returns it, and the loop's ++i then
  // steps past it. A value missing at the end throws.
  auto value = [&](const std::string& name) -> const std::string& {
    if (i + 1 >= args.size()) throw std::invalid_argument(name + " needs a value");
    return args[++i];
  };
  for (; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Steps over "--" itself, so the next argument is the program even if it starts with '-'.
    if (a == "--") {
      ++i;
      break;
    }
    // An empty argument also ends the options and becomes the program path, while a lone "-" is
    // reported as an unknown option.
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
      // Returning here skips the program check, so "kivhost --help" with nothing else succeeds.
      return o;
    } else if (!parse_gui_option(a, value, &o.gui)) {
      throw std::invalid_argument("unknown option " + a);
    }
  }
  // When every argument was an option, i equals args.size(), program stays empty and the next line
  // throws.
  o.program.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  if (o.program.empty()) throw std::invalid_argument("no program given");
  // Checked after the loop, so the order of --vnc and --vnc-password-file does not matter.
  if (!o.gui.vnc.password_file.empty() && !o.gui.vnc.enabled)
    throw std::invalid_argument("--vnc-password-file needs --vnc");
  return o;
}

}  // namespace kiv
