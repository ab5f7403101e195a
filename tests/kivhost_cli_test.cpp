// kivhost as a user runs it: exit statuses, arguments and console, the
// trace, fault reports, signals and bad command lines.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include "guest.h"
#include "run_command.h"

namespace kivtest {
namespace {

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Builds the command as kivhost, its options, the kivtest path, then the arguments, and runs it
// with input on standard input.
CommandResult kivtest(std::vector<std::string> args, const std::string& input = "",
                      std::vector<std::string> options = {}) {
  std::vector<std::string> argv = {kKivhostPath};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back(kKivtestPath);
  argv.insert(argv.end(), args.begin(), args.end());
  return run_command(argv, input);
}

TEST(Kivhost, ExitsWithTheProgramsStatus) {
  EXPECT_EQ(kivtest({"exit", "0"}).status, 0);
  EXPECT_EQ(kivtest({"exit", "3"}).status, 3);
  // Only the low byte survives as a process status: 300 becomes 44.
  EXPECT_EQ(kivtest({"exit", "300"}).status, 300 % 256);
}

TEST(Kivhost, PassesArgumentsAndTheConsole) {
  // argv is echoed one per line, starting with the path kivhost was given, so the empty argument
  // adds an empty line.
  CommandResult r = kivtest({"args", "two words", ""});
  EXPECT_EQ(r.out, std::string(kKivtestPath) + "\nargs\ntwo words\n\n");
  // About 100 KB of input, more than a Linux pipe's default 64 KiB, so it must pass through while
  // it is still being read.
  std::string input(100000, 'x');
  input += "end\n";
  r = kivtest({"cat"}, input);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, input);
  EXPECT_EQ(r.err, "");
}

TEST(Kivhost, TracesEveryCall) {
  CommandResult r = kivtest({"say", "hi\n"}, "", {"--trace"});
  EXPECT_EQ(r.out, "hi\n");
  // The trace goes to standard error, one line per call with its result; _exit never returns, so
  // its result shows as ?.
  EXPECT_EQ(r.err, "write(1, \"hi\\n\", 3) = 3\n_exit(0) = ?\n");
}

struct FaultCase {
  const char* mode;
  const char* what;
};

TEST(Kivhost, ReportsFaults) {
  const FaultCase cases[] = {
      {"write-text", "program fault: write to read-only memory at 0x"},
      {"null-read",
       "program fault: read from unmapped memory at 0x00000010 (a null or near-null pointer)"},
      {"div0", "program fault: divide error (interrupt 0)"},
      {"ud2", "program fault: invalid instruction"},
      {"int3", "program fault: breakpoint (int3)"},
      {"int81", "program fault: int 0x81, which kiv does not serve"},
      {"hlt", "program fault: halt instruction"},
      {"stack-overflow", "(stack overflow: the guard below the stack)"},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.mode);
    CommandResult r = kivtest({c.mode});
    // Every fault ends the run with status 126, names the fault, and prints a line with eip and
    // esp.
    EXPECT_EQ(r.status, 126);
    EXPECT_TRUE(contains(r.err, c.what)) << r.err;
    EXPECT_TRUE(contains(r.err, "\n  eip 0x")) << r.err;
    EXPECT_TRUE(contains(r.err, "esp=")) << r.err;
  }
}

TEST(Kivhost, PreciseFaultsNameTheInstruction) {
  CommandResult fast = kivtest({"null-read"});
  // By default the report's eip is only the start of the block; --precise-faults gives the
  // instruction relative to a symbol such as main.
  EXPECT_TRUE(contains(fast.err, "start of the block")) << fast.err;
  CommandResult precise = kivtest({"null-read"}, "", {"--precise-faults"});
  EXPECT_FALSE(contains(precise.err, "start of the block")) << precise.err;
  EXPECT_TRUE(contains(precise.err, "<main+0x")) << precise.err;
}

// Runs kivtest and sends the signal once the program says it is running.
CommandResult stopped_by(int sig, std::vector<std::string> args) {
  bool sent = false;
  // A missing second argument becomes an empty one; sent makes the callback send the signal only
  // on the first output it sees.
  return run_command({kKivhostPath, kKivtestPath, args[0], args.size() > 1 ? args[1] : ""}, "",
                     [sig, &sent](int pid, const std::string&) {
                       if (!sent) kill(pid, sig);
                       sent = true;
                     });
}

TEST(Kivhost, SignalsStopTheProgramCleanly) {
  for (int sig : {SIGTERM, SIGINT}) {
    const std::string name = sig == SIGTERM ? "SIGTERM" : "SIGINT";
    CommandResult spin = stopped_by(sig, {"spin"});  // never makes a call
    // The status is 128 plus the signal's number: 143 for SIGTERM, 130 for SIGINT.
    EXPECT_EQ(spin.status, 128 + sig);
    EXPECT_EQ(spin.out, "spinning\n");
    EXPECT_TRUE(contains(spin.err, "kivhost: program stopped by " + name + "\n  eip 0x"))
        << spin.err;
  }
  // This program is asleep in a call when the signal comes, whereas spin was making no calls.
  CommandResult sleeping = stopped_by(SIGINT, {"sleep", "100000000"});  // 100 s
  EXPECT_EQ(sleeping.status, 128 + SIGINT);
  EXPECT_TRUE(contains(sleeping.err, "stopped by SIGINT")) << sleeping.err;
}

TEST(Kivhost, RefusesEndlessMappingBeyondItsCap) {
  CommandResult r = kivtest({"map-forever"});  // 1 MiB at a time: the byte cap
  // Both programs exit with 0, so the endless requests are refused rather than granted.
  EXPECT_EQ(r.status, 0) << r.err;
  r = kivtest({"map-pages-forever"});  // a page at a time: the count of mappings
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST(Kivhost, RefusesBadCommandLines) {
  const std::vector<std::vector<std::string>> cases = {
      {kKivhostPath},
      {kKivhostPath, "--bogus", kKivtestPath},
      {kKivhostPath, "--root"},
      {kKivhostPath, "--root", "/nonexistent/dir", kKivtestPath},
  };
  for (const auto& argv : cases) {
    CommandResult r = run_command(argv);
    // Status 125 and a message starting with "kivhost: "; rfind at position 0 tests just the
    // prefix.
    EXPECT_EQ(r.status, 125);
    EXPECT_EQ(r.err.rfind("kivhost: ", 0), 0u) << r.err;
  }
  // --help is not an error: it gives status 0 and prints the usage on standard output.
  CommandResult help = run_command({kKivhostPath, "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(contains(help.out, "usage: kivhost"));
}

}  // namespace
}  // namespace kivtest
