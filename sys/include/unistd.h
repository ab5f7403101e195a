/* Kernel services other than the compositor: files, descriptors, processes,
 * time, memory mapping and streamed file writing. Each wrapper traps once and
 * returns the kernel's result (negative on failure) unless noted; none sets
 * errno. */
#ifndef KIV_UNISTD_H
#define KIV_UNISTD_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The standard descriptor numbers, which fd_set_stdio and dup2 can rearrange. */
#define STDIN_FILENO 0
#define STDOUT_FILENO 1
#define STDERR_FILENO 2

/* The whence values for lseek: offset from the start, from the current position or from the end. */
#define SEEK_SET 0
#define SEEK_CUR 1
#define SEEK_END 2

/* These bits combine by OR; for example PROT_READ | PROT_WRITE is 0x3. */
#define PROT_NONE 0x0
#define PROT_READ 0x1
#define PROT_WRITE 0x2
#define PROT_EXEC 0x4
#define MAP_SHARED 0x01
#define MAP_PRIVATE 0x02
#define MAP_FIXED 0x10
#define MAP_ANONYMOUS 0x20
/* mmap's failure is compared against this all-ones address, not against null. */
#define MAP_FAILED ((void*)-1)

int write(int fd, const void* buf, size_t count);
/* Marked noreturn so that exit and abort can end in it with nothing after. */
__attribute__((noreturn)) void _exit(int status);
int read(int fd, void* buf, size_t count);
int access(const char* path, int mode);
int close(int fd);
int getkey(void);
int writefile(const char* path, const void* data, size_t length);
int usleep(size_t usec);
int sleep(size_t seconds);
int mkdir(const char* path);
int unlink(const char* path);
int rmdir(const char* path);
int getcwd(char* buf, size_t size);
/* Returns the handle that kivfs_stream_write and kivfs_stream_end take. */
int kivfs_stream_begin(const char* path);
int kivfs_stream_write(int handle, const void* data, size_t length);
int kivfs_stream_end(int handle);
int chdir(const char* path);
void* mmap(void* addr, size_t length, int prot, int flags, int fd, int offset);
int munmap(void* addr, size_t length);
/* offset is an int, so positions are limited to 32 signed bits. */
int lseek(int fd, int offset, int whence);
int pipe(int* fds);
int mkfifo(const char* path);
int dup(int fd);
int dup2(int oldfd, int newfd);
int fd_set_inherit(int enable);
int fd_set_stdio(int first, int second, int third);
int fd_set_nonblock(int fd, int enable);
int spawn(const char* path, const char* const* argv, int argc);
int waitpid(int pid, int* status, int options);
int spawn_ex(const char* path, const char* const* argv, int argc, int fourth, int fifth, int sixth,
             int flag);

#ifdef __cplusplus
}
#endif

#endif
