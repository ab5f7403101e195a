// One thin wrapper per kernel service: refuse the few plainly bad arguments
// with -1 before trapping, clamp byte counts, reduce flags to 0 or 1, trap,
// and return the kernel's result.
#include <unistd.h>

#include "trap.h"

extern "C" {

int write(int fd, const void* buf, size_t count) {
  if (!buf) return -1;
  return trap3(KIV_CALL_WRITE, fd, trap_arg(buf), trap_count(count));
}

void _exit(int status) {
  trap1(KIV_CALL_EXIT, status);
  // The kernel never resumes an exited process; should it, stay here.
  for (;;) asm volatile("hlt");
}

int read(int fd, void* buf, size_t count) {
  if (!buf) return -1;
  return trap3(KIV_CALL_READ, fd, trap_arg(buf), trap_count(count));
}

// Probes a path by opening it read-only and closing it again; the mode is not used.
int access(const char* path, int mode) {
  (void)mode;
  if (!path) return -1;
  int fd = trap3(KIV_CALL_OPEN, trap_arg(path), 0, 0);
  if (fd < 0) return -1;
  trap1(KIV_CALL_CLOSE, fd);
  return 0;
}

int close(int fd) {
  return trap1(KIV_CALL_CLOSE, fd);
}

int getkey(void) {
  return trap0(KIV_CALL_GETKEY);
}

int writefile(const char* path, const void* data, size_t length) {
  if (!path || !data) return -1;
  return trap3(KIV_CALL_WRITEFILE, trap_arg(path), trap_arg(data), trap_count(length));
}

int usleep(size_t usec) {
  trap1(KIV_CALL_USLEEP, (int)usec);
  return 0;
}

int sleep(size_t seconds) {
  trap1(KIV_CALL_USLEEP, (int)(seconds * 1000000u));  // modulo 2^32
  return 0;
}

int mkdir(const char* path) {
  if (!path) return -1;
  return trap1(KIV_CALL_MKDIR, trap_arg(path));
}

int unlink(const char* path) {
  if (!path) return -1;
  return trap1(KIV_CALL_UNLINK, trap_arg(path));
}

int rmdir(const char* path) {
  if (!path) return -1;
  return trap1(KIV_CALL_RMDIR, trap_arg(path));
}

int getcwd(char* buf, size_t size) {
  if (!buf || size == 0) return -1;
  return trap3(KIV_CALL_GETCWD, trap_arg(buf), trap_count(size), 0);
}

int kivfs_stream_begin(const char* path) {
  if (!path) return -1;
  return trap1(KIV_CALL_KIVFS_STREAM_BEGIN, trap_arg(path));
}

int kivfs_stream_write(int handle, const void* data, size_t length) {
  if (!data) return -1;
  return trap3(KIV_CALL_KIVFS_STREAM_WRITE, handle, trap_arg(data), trap_count(length));
}

int kivfs_stream_end(int handle) {
  return trap1(KIV_CALL_KIVFS_STREAM_END, handle);
}

int chdir(const char* path) {
  if (!path) return -1;
  return trap1(KIV_CALL_CHDIR, trap_arg(path));
}

// The one six-argument call: flags, fd and offset travel in esi, edi and ebp,
// which the compiler cannot be asked to load, so the whole body is written out.
// A length of 0 is refused with -1 (all bits set) without a trap.
// Arguments on entry: addr at 4(%esp), length 8, prot 12, flags 16, fd 20, offset 24.
__attribute__((naked)) void* mmap(void*, size_t, int, int, int, int) {
  asm volatile(
      "cmpl $0, 8(%esp)\n\t"
      "je 1f\n\t"
      "pushl %ebp\n\t"
      "pushl %ebx\n\t"
      "pushl %esi\n\t"
      "pushl %edi\n\t"
      "movl 20(%esp), %ebx\n\t"
      "movl 24(%esp), %ecx\n\t"
      "movl 28(%esp), %edx\n\t"
      "movl 32(%esp), %esi\n\t"
      "movl 36(%esp), %edi\n\t"
      "movl 40(%esp), %ebp\n\t"
      "movl $98, %eax\n\t"
      "int $0x80\n\t"
      "popl %edi\n\t"
      "popl %esi\n\t"
      "popl %ebx\n\t"
      "popl %ebp\n\t"
      "ret\n"
      "1:\n\t"
      "movl $-1, %eax\n\t"
      "ret");
}

int munmap(void* addr, size_t length) {
  return trap3(KIV_CALL_MUNMAP, trap_arg(addr), (int)length, 0);
}

int lseek(int fd, int offset, int whence) {
  return trap3(KIV_CALL_LSEEK, fd, offset, whence);
}

int pipe(int* fds) {
  if (!fds) return -1;
  return trap1(KIV_CALL_PIPE, trap_arg(fds));
}

int mkfifo(const char* path) {
  if (!path) return -1;
  return trap1(KIV_CALL_MKFIFO, trap_arg(path));
}

int dup(int fd) {
  return trap1(KIV_CALL_DUP, fd);
}

int dup2(int oldfd, int newfd) {
  return trap3(KIV_CALL_DUP2, oldfd, newfd, 0);
}

int fd_set_inherit(int enable) {
  return trap1(KIV_CALL_FD_SET_INHERIT, enable ? 1 : 0);
}

int fd_set_stdio(int first, int second, int third) {
  return trap3(KIV_CALL_FD_SET_STDIO, first, second, third);
}

int fd_set_nonblock(int fd, int enable) {
  return trap3(KIV_CALL_FD_SET_NONBLOCK, fd, enable ? 1 : 0, 0);
}

int spawn(const char* path, const char* const* argv, int argc) {
  if (!path || argc < 0) return -1;
  return trap3(KIV_CALL_SPAWN, trap_arg(path), trap_arg(argv), argc);
}

int waitpid(int pid, int* status, int options) {
  return trap3(KIV_CALL_WAITPID, pid, trap_arg(status), options);
}

// The request record lives in this frame for the duration of the call.
int spawn_ex(const char* path, const char* const* argv, int argc, int fourth, int fifth, int sixth,
             int flag) {
  if (!path || argc < 0) return -1;
  int request[7] = {trap_arg(path), trap_arg(argv), argc, fourth, fifth, sixth, flag ? 1 : 0};
  return trap1(KIV_CALL_SPAWN_EX, trap_arg(request));
}

}  // extern "C"
