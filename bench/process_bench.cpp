// kivhost as a process: start to the first presented frame, peak memory,
// the CPU it uses while showing the demonstration at its own pace; and the
// loadable size of panedeck.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "bench_support.h"
#include "elf_image.h"
#include "guest.h"

extern char** environ;

namespace kivbench {
namespace {

struct ProcessRun {
  double wall_s;
  double cpu_s;  // user and system
  long max_rss_kib;
};

// Runs kivhost headless on panedeck until its frames-th frame.
ProcessRun run_kivhost(uint32_t frames, bool fast) {
  std::vector<std::string> args = {kivtest::kKivhostPath, "--headless"};
  if (fast) args.push_back("--fast");
  args.insert(args.end(), {"--frames", std::to_string(frames), kivtest::kPanedeckPath});
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  uint64_t start = now_ns();
  pid_t pid;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
    throw std::runtime_error("cannot start kivhost");
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  uint64_t end = now_ns();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("kivhost failed");
  auto seconds = [](timeval t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; };
  return {static_cast<double>(end - start) * 1e-9,
          seconds(usage.ru_utime) + seconds(usage.ru_stime), usage.ru_maxrss};
}

// kivhost start to its first presented frame, headless (the process ends there).
void BM_StartToFirstFrame(benchmark::State& state) {
  double cpu = 0;
  long rss = 0;
  for (auto _ : state) {
    ProcessRun run = run_kivhost(1, true);
    state.SetIterationTime(run.wall_s);
    cpu += run.cpu_s;
    rss = std::max(rss, run.max_rss_kib);
  }
  state.counters["cpu_ms"] = cpu * 1e3 / static_cast<double>(state.iterations());
  state.counters["peak_rss_MiB"] = static_cast<double>(rss) / 1024.0;
}
BENCHMARK(BM_StartToFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// The CPU share of one core while the demonstration runs at its 60 frames a
// second with real sleeps: 120 frames less a one-frame run, to leave out
// the start-up.
void BM_CpuAt60Fps(benchmark::State& state) {
  double share = 0;
  long rss = 0;
  for (auto _ : state) {
    ProcessRun one = run_kivhost(1, false);
    ProcessRun many = run_kivhost(121, false);
    share += (many.cpu_s - one.cpu_s) / (many.wall_s - one.wall_s);
    rss = std::max(rss, many.max_rss_kib);
    state.SetIterationTime(many.wall_s);
  }
  state.counters["cpu_percent"] = 100.0 * share / static_cast<double>(state.iterations());
  state.counters["peak_rss_MiB"] = static_cast<double>(rss) / 1024.0;
}
BENCHMARK(BM_CpuAt60Fps)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// Bytes that the loader copies from the file: every loadable segment's
// file part (text, read-only data and metadata, data); the zero-filled
// rest (bss with the heap arena) takes no room in the file.
void BM_ExecutableSize(benchmark::State& state) {
  uint64_t bytes = 0;
  for (auto _ : state) {
    bytes = 0;
    for (const kiv::Segment& s : kiv::load_elf_image(kivtest::kPanedeckPath).segments)
      bytes += s.bytes.size();
  }
  state.counters["loadable_bytes"] = static_cast<double>(bytes);
  state.counters["KiB"] = static_cast<double>(bytes) / 1024.0;
}
BENCHMARK(BM_ExecutableSize)->Iterations(1);

}  // namespace
}  // namespace kivbench
