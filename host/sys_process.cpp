// Process and time services: ending the program, sleeping, reading a key.
#include <unistd.h>

#include <cerrno>

#include "kernel.h"

namespace kiv {

namespace {

int32_t sys_exit(Kernel& k, void*, const TrapRegisters& r) {
  k.machine().exit_program(static_cast<int32_t>(r.ebx));
  return 0;
}

// Sleeps in real time, or in --fast mode only on the virtual clock.
int32_t sys_usleep(Kernel& k, void*, const TrapRegisters& r) {
  uint64_t ns = uint64_t{r.ebx} * 1000u;
  if (k.fast()) {
    k.virtual_ns += ns;
    return 0;
  }
  return k.interrupter().sleep_for(ns) ? 0 : -EINTR;
}

// The next byte of the console input, 0 to 255; -EIO once the input has ended.
int32_t sys_getkey(Kernel& k, void*, const TrapRegisters&) {
  if (!k.interrupter().wait_readable(STDIN_FILENO)) return -EINTR;
  unsigned char c;
  for (;;) {
    ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n == 1) return c;
    if (n < 0 && errno == EINTR) continue;
    return -EIO;
  }
}

}  // namespace

void install_process_services(Kernel& k) {
  k.install(KIV_CALL_EXIT, {"_exit", sys_exit, nullptr, "d", true});
  k.install(KIV_CALL_USLEEP, {"usleep", sys_usleep, nullptr, "u"});
  k.install(KIV_CALL_GETKEY, {"getkey", sys_getkey, nullptr, ""});
}

}  // namespace kiv
