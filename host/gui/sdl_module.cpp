// Window mode's display, loaded on demand: the SDL display lives in the
// module kivhost-sdl.so beside the kivhost executable, so that headless
// runs never load SDL and the libraries it brings (some 25 ms of CPU at
// every start, most of it binding their symbols).
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <stdexcept>
#include <string>

#include "gui/display.h"

namespace kiv {

namespace {

constexpr const char* kModuleName = "kivhost-sdl.so";

// The directory of the running executable, with its final '/'.
std::string executable_dir() {
  char path[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "./";
  std::string dir(path, static_cast<size_t>(n));
  return dir.substr(0, dir.rfind('/') + 1);
}

}  // namespace

std::unique_ptr<Display> make_sdl_display(int scale) {
  // Kept loaded for the rest of the run: the display's code lives there.
  static void* module = nullptr;
  if (!module) {
    std::string path = executable_dir() + kModuleName;
    module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module)
      throw std::runtime_error(std::string("cannot load the window display: ") + dlerror());
  }
  using Factory = Display* (*)(int);
  auto factory = reinterpret_cast<Factory>(dlsym(module, "kivhost_sdl_display"));
  if (!factory)
    throw std::runtime_error(std::string("cannot load the window display: ") + dlerror());
  return std::unique_ptr<Display>(factory(scale));
}

}  // namespace kiv

#if defined(__SANITIZE_ADDRESS__)
// libdbus, which SDL loads for the desktop's input methods, leaks a buffer
// of its own when no session bus answers (as under Xvfb); that report is
// not kivhost's. Suppressed quietly, so that kivhost's output stays its own.
// (Here, in the executable, where the leak checker looks for them.)
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\n";
}
extern "C" const char* __lsan_default_options() {
  return "print_suppressions=0";
}
#endif
