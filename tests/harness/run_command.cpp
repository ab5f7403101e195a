/*
 * Spawns a command with pipes on its three standard streams, feeds it input, and collects its
 * output and error until both close, then reaps it. One poll loop interleaves writing input with
 * reading output, so a child that writes much before reading all its input cannot block against
 * the parent. Closed pipe ends are marked -1, which poll ignores, and the Pipe destructors close
 * whatever remains.
 */
#include "run_command.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

extern char** environ;

namespace kivtest {

namespace {

struct Pipe {
  int fd[2] = {-1, -1};
  Pipe() {
    // O_CLOEXEC keeps the parent's pipe ends out of the child; dup2 in the file actions gives the
    // child its own copies without the flag.
    if (pipe2(fd, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  }
  ~Pipe() {
    for (int f : fd)
      if (f >= 0) close(f);
  }
  void close_end(int i) {
    close(fd[i]);
    fd[i] = -1;
  }
};

}  // namespace

CommandResult run_command(const std::vector<std::string>& argv, const std::string& input,
                          const std::function<void(int, const std::string&)>& on_output,
                          const std::function<void(int, const std::string&)>& on_error) {
  Pipe in, out, err;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in.fd[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out.fd[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err.fd[1], 2);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
  // The parent closes the child's ends so that end-of-file arrives once the child's copies are
  // gone.
  in.close_end(0);
  out.close_end(1);
  err.close_end(1);

  CommandResult result;
  size_t written = 0;
  // With no input, standard input closes at once and the child reads end-of-file.
  if (input.empty()) in.close_end(1);
  // Ignored process-wide, so writing to a child that has closed its input fails with an error
  // instead of killing the test.
  signal(SIGPIPE, SIG_IGN);
  while (out.fd[0] >= 0 || err.fd[0] >= 0) {
    pollfd p[3] = {{out.fd[0], POLLIN, 0}, {err.fd[0], POLLIN, 0}, {in.fd[1], POLLOUT, 0}};
    if (poll(p, 3, -1) < 0 && errno != EINTR) break;
    if (p[2].revents) {
      ssize_t n = write(in.fd[1], input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<size_t>(n);
      // A write error, or the last byte written, closes standard input.
      if (n < 0 || written == input.size()) in.close_end(1);
    }
    char buf[4096];
    for (int i = 0; i < 2; ++i) {
      if (!p[i].revents) continue;
      Pipe& pipe = i == 0 ? out : err;
      ssize_t n = read(pipe.fd[0], buf, sizeof buf);
      if (n > 0) {
        (i == 0 ? result.out : result.err).append(buf, static_cast<size_t>(n));
        // The callbacks receive the whole output so far, not just the new piece.
        if (i == 0 && on_output) on_output(pid, result.out);
        if (i == 1 && on_error) on_error(pid, result.err);
      } else {
        // End-of-file or a read error closes that stream; the loop ends when both have closed.
        pipe.close_end(0);
      }
    }
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A signal maps to 128 plus its number.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

}  // namespace kivtest
