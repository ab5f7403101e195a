/*
 * Starts child processes with a merged environment and standard streams sent to /dev/null, and
 * waits for them. finish reports the exit status or signal and the peak memory from wait4. If the
 * child stops itself, finish kills it and keeps waiting until the killed process can be reaped.
 */
#include "host_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

extern char** environ;

namespace kivtest {

pid_t start_quiet(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                  int out) {
  // Entries from env come first, then every inherited entry whose name env does not set. For
  // example, env {"A=1"} with inherited "A=0" and "B=2" gives {"A=1", "B=2"}.
  std::vector<std::string> all_env = env;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const std::string& mine : env)
      replaced |= mine.compare(0, name.size() + 1, name + "=") == 0;
    if (!replaced) all_env.push_back(entry);
  }
  std::vector<char*> args, envp;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const std::string& e : all_env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // File actions run in order, so the dup2 below replaces the /dev/null on standard output.
  for (int fd : {0, 1, 2}) posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDWR, 0);
  if (out >= 0) posix_spawn_file_actions_adddup2(&actions, out, 1);
  pid_t pid = -1;
  // posix_spawn does not search PATH, so argv[0] must be a path.
  int error = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) throw std::runtime_error("cannot start " + argv[0]);
  return pid;
}

HostOutcome finish(pid_t pid) {
  HostOutcome outcome;
  for (;;) {
    int status = 0;
    rusage usage{};
    // WUNTRACED makes wait4 report a stopped child as well as an ended one.
    pid_t got = wait4(pid, &status, WUNTRACED, &usage);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw std::runtime_error("wait4 failed");
    if (WIFSTOPPED(status)) {
      // After the kill, the loop waits again and collects the signaled status, 128 + 9.
      kill(pid, SIGKILL);
      outcome.killed = true;
      continue;
    }
    outcome.peak_rss_kib = usage.ru_maxrss;
    if (WIFEXITED(status)) outcome.status = WEXITSTATUS(status);
    // A signal maps to 128 plus its number; SIGKILL gives 137.
    if (WIFSIGNALED(status)) outcome.status = 128 + WTERMSIG(status);
    return outcome;
  }
}

std::string asan_options_with(const std::string& more) {
  const char* now = std::getenv("ASAN_OPTIONS");
  // Inherited "a=1" with more "b=2" gives "a=1:b=2"; with nothing inherited, just "b=2".
  std::string options = now && *now ? std::string(now) + ":" : "";
  return options + more;
}

}  // namespace kivtest
