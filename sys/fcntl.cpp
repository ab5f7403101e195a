// open and creat: kernel call 4 with the path, the flags and a third word.
#include <fcntl.h>

#include "trap.h"

extern "C" int open(const char* path, int flags, ...) {
  if (!path) return -1;
  // With the create bit set the kernel finds the flags a second time in edx;
  // the mode argument is never read.
  int third = (flags & O_CREAT) ? flags : 0;
  return trap3(KIV_CALL_OPEN, trap_arg(path), flags, third);
}

extern "C" int creat(const char* path) {
  if (!path) return -1;
  return trap3(KIV_CALL_OPEN, trap_arg(path), O_WRONLY | O_CREAT | O_TRUNC, 0);
}
