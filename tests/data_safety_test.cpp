// Files replaced by a program (writefile, streamed writing) hold either
// their old or their new contents, never a mix, even when kivhost is killed
// in the middle: kivhost runs with a preloaded shim that stops it right
// before a chosen C library call of the replacement (creating the temporary
// file, each write of the contents, flushing it, renaming it over the
// target, flushing the directory after the rename), and the test kills it
// there with SIGKILL.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "guest.h"
#include "host_process.h"
#include "temp_dir.h"

namespace kivtest {
namespace {

namespace fs = std::filesystem;

constexpr int kSize = 1 << 20;  // streamed in 16 pieces of 64 KiB
constexpr int kStreamPieces = 16;

struct KillPoint {
  std::string call;  // as the shim names it: openat, write, fsync, renameat
  int nth;
  bool renamed;  // whether the new contents are in place at this point
};

// The replacement's calls in order; writefile writes its contents in one call.
std::vector<KillPoint> kill_points(const std::string& how) {
  std::vector<KillPoint> points = {{"openat", 1, false}};
  int writes = how == "writefile" ? 1 : kStreamPieces;
  for (int i = 1; i <= writes; ++i) points.push_back({"write", i, false});
  points.push_back({"fsync", 1, false});     // the temporary file, before the rename
  points.push_back({"renameat", 1, false});  // between the written file and the rename
  points.push_back({"fsync", 2, true});      // the directory, after the rename
  return points;
}

int temporaries(const fs::path& dir) {
  int n = 0;
  for (const auto& entry : fs::directory_iterator(dir))
    n += entry.path().filename().string().starts_with(".kivtmp.");
  return n;
}

TEST(DataSafety, AKilledReplacementLeavesTheOldOrTheNewFileWhole) {
  const std::string old_contents(kSize, 'A'), new_contents(kSize, 'B');
  int kills = 0, leftovers = 0;
  for (const std::string how : {"writefile", "stream"}) {
    for (const KillPoint& point : kill_points(how)) {
      SCOPED_TRACE(how + ": killed before " + point.call + " #" + std::to_string(point.nth));
      TempDir root;
      fs::create_directory(root / "d");
      write_file(root / "d" / "target", old_contents);
      pid_t pid =
          start_quiet({kKivhostPath, "--root", root.path().string(), "--headless", "--fast",
                       kKivtestPath, "replace-file", how, "/d/target", std::to_string(kSize), "B"},
                      {"LD_PRELOAD=" KIV_STOP_SHIM_PATH,
                       "KIV_STOP_AT=" + point.call + ":" + std::to_string(point.nth),
                       // The shim comes before the sanitizer's runtime.
                       "ASAN_OPTIONS=" + asan_options_with("verify_asan_link_order=0")});
      HostOutcome outcome = finish(pid);
      ASSERT_TRUE(outcome.killed) << "the point was never reached; status " << outcome.status;
      ++kills;
      std::string now = read_file(root / "d" / "target");
      EXPECT_TRUE(now == old_contents || now == new_contents) << "a mixed file";
      EXPECT_EQ(now == new_contents, point.renamed);
      leftovers += temporaries(root / "d");
    }
  }
  std::printf(
      "[ kills    ] %d kill points, each leaving the old or the new file whole; "
      "%d temporary files left behind\n",
      kills, leftovers);
}

// Without a kill, the same runs replace the file (and leave no temporary file).
TEST(DataSafety, AnUndisturbedReplacementCompletes) {
  for (const std::string how : {"writefile", "stream"}) {
    SCOPED_TRACE(how);
    TempDir root;
    write_file(root / "target", "old");
    pid_t pid = start_quiet({kKivhostPath, "--root", root.path().string(), "--headless", "--fast",
                             kKivtestPath, "replace-file", how, "target", "70000", "B"},
                            {"LD_PRELOAD=" KIV_STOP_SHIM_PATH, "KIV_STOP_AT=",
                             "ASAN_OPTIONS=" + asan_options_with("verify_asan_link_order=0")});
    HostOutcome outcome = finish(pid);
    EXPECT_FALSE(outcome.killed);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(read_file(root / "target"), std::string(70000, 'B'));
    EXPECT_EQ(temporaries(root.path()), 0);
  }
}

}  // namespace
}  // namespace kivtest
