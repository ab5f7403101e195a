// Programs that attack kivhost on purpose: one that goes through a link
// which another process keeps swapping between a directory inside the root
// and one outside it, one whose output nobody reads, and one that floods
// the compositor with calls.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "guest.h"
#include "host_process.h"
#include "run_command.h"
#include "temp_dir.h"

namespace kivtest {
namespace {

namespace fs = std::filesystem;

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
  return names;
}

// While the program opens, writes, makes and removes names through /swap
// many times, a thread keeps replacing /swap (atomically, by rename) with a
// link to a directory inside the root or to the directory outside it, by
// absolute and by relative path. Nothing outside may be read or changed:
// each call either fails or acts inside the root.
TEST(HostilePrograms, LinksSwappedDuringTheRunNeverLeadOutOfTheRoot) {
  TempDir dir;
  const fs::path root = dir / "root", outside = dir / "outside";
  fs::create_directories(root / "inside");
  fs::create_directories(outside);
  write_file(outside / "f", "secret");
  write_file(outside / "victim", "keep");
  write_file(root / "inside" / "f", "inside");
  fs::create_symlink("inside", root / "swap");

  const std::string targets[] = {"inside",  outside.string(),   "../outside",
                                 "/inside", "../../../outside", "inside/../../outside"};
  std::atomic<bool> done{false};
  std::atomic<long> swaps{0};
  std::thread swapper([&] {
    for (size_t i = 0; !done.load(); ++i) {
      const fs::path next = root / ".swap-next";
      std::error_code ignored;
      fs::remove(next, ignored);
      fs::create_symlink(targets[i % std::size(targets)], next);
      fs::rename(next, root / "swap");
      ++swaps;
    }
  });
  constexpr int kRounds = 400;
  CommandResult r = run_command({kKivhostPath, "--root", root.string(), "--headless", "--fast",
                                 kKivtestPath, "paths-through", "/swap", std::to_string(kRounds)});
  done = true;
  swapper.join();

  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(r.out.ends_with(" leaked 0\n")) << r.out;
  EXPECT_EQ(names_in(outside), (std::set<std::string>{"f", "victim"}));
  EXPECT_EQ(read_file(outside / "f"), "secret");
  EXPECT_EQ(read_file(outside / "victim"), "keep");
  EXPECT_GT(swaps.load(), 0);
  std::printf("[ paths    ] %d rounds through a swapped link (%ld swaps): %s", kRounds,
              swaps.load(), r.out.c_str());
}

// A program writing to a pipe that nobody reads fills it and then waits in
// kivhost's write; SIGTERM must still stop it with the usual report.
TEST(HostilePrograms, OutputNobodyReadsDoesNotKeepKivhostFromStopping) {
  int pipe_fds[2];
  ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
  pid_t pid =
      start_quiet({kKivhostPath, "--headless", kKivtestPath, "say-forever"}, {}, pipe_fds[1]);
  close(pipe_fds[1]);
  // Wait (bounded) until the pipe is full: kivhost is then blocked on it.
  int queued = 0;
  for (int i = 0; i < 3000 && queued < 65536; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ioctl(pipe_fds[0], FIONREAD, &queued);
  }
  EXPECT_GE(queued, 65536);
  kill(pid, SIGTERM);
  // A bounded wait for the end; past it, kivhost hangs and is killed.
  int status = 0;
  pid_t done = 0;
  for (int i = 0; i < 3000 && done == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    done = waitpid(pid, &status, WNOHANG);
  }
  if (done == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    ADD_FAILURE() << "kivhost did not stop on SIGTERM";
  } else {
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM) << status;
  }
  close(pipe_fds[0]);
}

// The peak resident memory of kivhost running the flood for `rounds`.
long flood_peak_kib(int rounds) {
  pid_t pid = start_quiet({kKivhostPath, "--headless", "--fast", kKivtestPath, "flood-compositor",
                           std::to_string(rounds)},
                          // Freed memory returns at once instead of waiting in
                          // the sanitizer's quarantine, which would show as growth.
                          {"ASAN_OPTIONS=" + asan_options_with("quarantine_size_mb=0")});
  HostOutcome outcome = finish(pid);
  EXPECT_EQ(outcome.status, 0);
  return outcome.peak_rss_kib;
}

// About 20 compositor calls a round: ten times as many calls must not cost
// more memory beyond a small allowance for the allocator's own caches.
TEST(HostilePrograms, FloodingTheCompositorKeepsMemoryBounded) {
  constexpr int kRounds = 2000;
  const long small = flood_peak_kib(kRounds);
  const long large = flood_peak_kib(10 * kRounds);
  std::printf("[ flood    ] peak RSS after %d calls: %ld KiB; after %d calls: %ld KiB\n",
              kRounds * 20, small, 10 * kRounds * 20, large);
  EXPECT_LT(large - small, 4 * 1024) << "KiB";
}

}  // namespace
}  // namespace kivtest
