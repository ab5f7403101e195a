// The system-call wrappers at the register level: which call and registers
// each one traps with, what it refuses without a trap, how it clamps byte
// counts, and that it keeps the caller's registers.
#include <gtest/gtest.h>
#include <unicorn/unicorn.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "guest.h"
#include "kiv/calls.h"

namespace kivtest {
namespace {

constexpr uint32_t P = 0x00012340;  // stand-ins for pointers: never dereferenced
constexpr uint32_t Q = 0x00056780;
// The scripted kernel answer, -5, is returned by every wrapper that passes its result through. As
// an unsigned word it reads 0xfffffffb.
constexpr uint32_t kFailure = static_cast<uint32_t>(-5);

// One wrapper call: the symbol, its stack arguments, the call number expected in eax, and the
// expected ebx, ecx and edx. Each register is left empty when the wrapper's value there is not
// checked.
struct TrapCase {
  const char* function;
  std::vector<uint32_t> args;
  uint32_t call;
  std::optional<uint32_t> ebx, ecx, edx;
};

// Every wrapper with a trap: the registers it loads (unset: not checked).
const TrapCase kTrapCases[] = {
    {"write", {1, P, 5}, KIV_CALL_WRITE, 1, P, 5},
    {"read", {0, P, 7}, KIV_CALL_READ, 0, P, 7},
    {"open", {P, 0}, KIV_CALL_OPEN, P, 0, 0},
    {"open", {P, 0x41, 0777}, KIV_CALL_OPEN, P, 0x41, 0x41},
    {"open", {P, 0x1, 0777}, KIV_CALL_OPEN, P, 0x1, 0},
    {"creat", {P}, KIV_CALL_OPEN, P, 0x241, 0},
    {"close", {7}, KIV_CALL_CLOSE, 7, {}, {}},
    {"getkey", {}, KIV_CALL_GETKEY, {}, {}, {}},
    {"writefile", {P, Q, 9}, KIV_CALL_WRITEFILE, P, Q, 9},
    {"usleep", {16666}, KIV_CALL_USLEEP, 16666, {}, {}},
    {"sleep", {2}, KIV_CALL_USLEEP, 2000000, {}, {}},
    {"sleep", {4295}, KIV_CALL_USLEEP, 32704, {}, {}},
    {"mkdir", {P}, KIV_CALL_MKDIR, P, {}, {}},
    {"unlink", {P}, KIV_CALL_UNLINK, P, {}, {}},
    {"rmdir", {P}, KIV_CALL_RMDIR, P, {}, {}},
    {"getcwd", {P, 64}, KIV_CALL_GETCWD, P, 64, 0},
    {"kivfs_stream_begin", {P}, KIV_CALL_KIVFS_STREAM_BEGIN, P, {}, {}},
    {"kivfs_stream_write", {3, Q, 4}, KIV_CALL_KIVFS_STREAM_WRITE, 3, Q, 4},
    {"kivfs_stream_end", {3}, KIV_CALL_KIVFS_STREAM_END, 3, {}, {}},
    {"chdir", {P}, KIV_CALL_CHDIR, P, {}, {}},
    {"munmap", {P, 4096}, KIV_CALL_MUNMAP, P, 4096, 0},
    {"lseek", {3, static_cast<uint32_t>(-5), 2}, KIV_CALL_LSEEK, 3, static_cast<uint32_t>(-5), 2},
    {"pipe", {P}, KIV_CALL_PIPE, P, {}, {}},
    {"mkfifo", {P}, KIV_CALL_MKFIFO, P, {}, {}},
    {"dup", {4}, KIV_CALL_DUP, 4, {}, {}},
    {"dup2", {4, 5}, KIV_CALL_DUP2, 4, 5, 0},
    {"fd_set_inherit", {7}, KIV_CALL_FD_SET_INHERIT, 1, {}, {}},
    {"fd_set_inherit", {0}, KIV_CALL_FD_SET_INHERIT, 0, {}, {}},
    {"fd_set_stdio", {1, 2, 3}, KIV_CALL_FD_SET_STDIO, 1, 2, 3},
    {"fd_set_nonblock", {4, 0}, KIV_CALL_FD_SET_NONBLOCK, 4, 0, 0},
    {"fd_set_nonblock", {4, 9}, KIV_CALL_FD_SET_NONBLOCK, 4, 1, 0},
    {"spawn", {P, Q, 2}, KIV_CALL_SPAWN, P, Q, 2},
    {"waitpid", {5, P, 1}, KIV_CALL_WAITPID, 5, P, 1},
    {"gui_create", {P, Q}, KIV_CALL_GUI_CREATE, P, Q, 0},
    {"gui_set_title", {3, P}, KIV_CALL_GUI_SET_TITLE, 3, P, 0},
    {"gui_begin", {3}, KIV_CALL_GUI_BEGIN, 3, {}, {}},
    {"gui_clear", {3, P}, KIV_CALL_GUI_CLEAR, 3, P, 0},
    {"gui_fill_rect", {3, P}, KIV_CALL_GUI_FILL_RECT, 3, P, 0},
    {"gui_draw_text", {3, P}, KIV_CALL_GUI_DRAW_TEXT, 3, P, 0},
    {"gui_present", {3}, KIV_CALL_GUI_PRESENT, 3, {}, {}},
    {"gui_poll_event", {3, P}, KIV_CALL_GUI_POLL_EVENT, 3, P, 20},
    {"gui_wait_event", {3, P}, KIV_CALL_GUI_WAIT_EVENT, 3, P, 20},
    {"gui_attach", {P, Q}, KIV_CALL_GUI_ATTACH, P, Q, 0},
    {"gui_draw_line", {3, P}, KIV_CALL_GUI_DRAW_LINE, 3, P, 0},
    {"gui_get_content_size", {3, P}, KIV_CALL_GUI_GET_CONTENT_SIZE, 3, P, 0},
    {"gui_set_font", {3, P}, KIV_CALL_GUI_SET_FONT, 3, P, 0},
    {"gui_set_continuous_redraw", {3, 1}, KIV_CALL_GUI_SET_CONTINUOUS_REDRAW, 3, 1, 0},
    {"gui_blit_rgb565", {3, P}, KIV_CALL_GUI_BLIT_RGB565, 3, P, 0},
    {"gui_draw_icon", {3, P}, KIV_CALL_GUI_DRAW_ICON, 3, P, 0},
    {"gui_outline_rect", {3, P}, KIV_CALL_GUI_OUTLINE_RECT, 3, P, 0},
    {"gui_draw_char", {3, P}, KIV_CALL_GUI_DRAW_CHAR, 3, P, 0},
    {"gui_get_font_metrics", {3, P}, KIV_CALL_GUI_GET_FONT_METRICS, 3, P, 0},
    {"gui_warp_mouse", {3, 10, 20}, KIV_CALL_GUI_WARP_MOUSE, 3, 10, 20},
    {"gui_set_cursor_visible", {3, 1}, KIV_CALL_GUI_SET_CURSOR_VISIBLE, 3, 1, 0},
    {"gui_load_font", {3, P}, KIV_CALL_GUI_LOAD_FONT, 3, P, 0},
    {"gui_draw_text_font", {3, P}, KIV_CALL_GUI_DRAW_TEXT_FONT, 3, P, 0},
    {"gui_draw_char_font", {3, P}, KIV_CALL_GUI_DRAW_CHAR_FONT, 3, P, 0},
};

// Builds a label such as close(7) for SCOPED_TRACE, so a failing table row names its function and
// arguments.
std::string describe(const TrapCase& c) {
  std::string s = std::string(c.function) + "(";
  for (size_t i = 0; i < c.args.size(); ++i) s += (i ? ", " : "") + std::to_string(c.args[i]);
  return s + ")";
}

// Each row runs in a fresh Guest, so traps holds only the calls made by that one wrapper. The rows
// also pin derived values. sleep multiplies seconds by a million in 32 bits, so 2 gives 2000000,
// and 4295 gives 4295000000, which wraps to 32704. fd_set_inherit and fd_set_nonblock turn any
// nonzero flag into 1.
TEST(SysWrappers, EachTrapsOnceWithItsRegistersAndReturnsTheKernelResult) {
  for (const TrapCase& c : kTrapCases) {
    SCOPED_TRACE(describe(c));
    Guest guest;
    guest.kernel().result(c.call, static_cast<int32_t>(kFailure));
    // call_raw runs the symbol's code with these words as stack arguments, and eax at return is
    // the wrapper's result.
    uint32_t result = guest.call_raw(guest.symbol(c.function), c.args).regs.eax;
    ASSERT_EQ(guest.kernel().traps.size(), 1u);
    const Trap& t = guest.kernel().traps[0];
    EXPECT_EQ(t.eax, c.call);
    if (c.ebx) {
      EXPECT_EQ(t.ebx, *c.ebx);
    }
    if (c.ecx) {
      EXPECT_EQ(t.ecx, *c.ecx);
    }
    if (c.edx) {
      EXPECT_EQ(t.edx, *c.edx);
    }
    // usleep and sleep return 0 even though the kernel answered -5.
    bool always_zero = std::string(c.function) == "usleep" || std::string(c.function) == "sleep";
    EXPECT_EQ(result, always_zero ? 0u : kFailure);
  }
}

// The kernel keeps only esi, edi, ebp and esp: the scripted one hands back
// ebx, ecx and edx changed, and every wrapper still keeps the caller's
// callee-saved registers and returns the kernel's result.
TEST(SysWrappers, KeepTheCallersRegisters) {
  // Preset fields go ebx, ecx, edx, esi, edi, ebp, as the checks below show. ecx and edx are left
  // unset because the caller need not keep them.
  const Preset sentinels{0x11111111, {}, {}, 0x22222222, 0x33333333, 0x44444444};
  std::vector<TrapCase> cases(std::begin(kTrapCases), std::end(kTrapCases));
  // mmap, spawn_ex and access join only this test. mmap and spawn_ex have their own tests, and
  // access makes two traps.
  cases.push_back(
      {"mmap", {0, 4096, 3, 0x22, static_cast<uint32_t>(-1), 0}, KIV_CALL_MMAP, {}, {}, {}});
  cases.push_back({"spawn_ex", {P, Q, 1, 0, 1, 1, 1}, KIV_CALL_SPAWN_EX, {}, {}, {}});
  cases.push_back({"access", {P, 0}, KIV_CALL_OPEN, {}, {}, {}});
  // Builds a handler that overwrites ebx, ecx and edx with 0xbad0bad0 before answering, so any ebx
  // the caller gets back must have been saved and restored by the wrapper itself.
  auto clobbering = [](int32_t result) {
    return [result](const Trap&, kiv::Machine& m) {
      for (int reg : {UC_X86_REG_EBX, UC_X86_REG_ECX, UC_X86_REG_EDX}) m.set_reg(reg, 0xbad0bad0);
      return result;
    };
  };
  for (const TrapCase& c : cases) {
    SCOPED_TRACE(describe(c));
    Guest guest;
    guest.kernel().on(KIV_CALL_CLOSE, clobbering(0));  // access's second trap
    // open answers 7, so access sees success and goes on to close that descriptor. Every other
    // call answers 5.
    guest.kernel().on(c.call, clobbering(c.call == KIV_CALL_OPEN ? 7 : 5));
    CallOutcome out = guest.call_raw(guest.symbol(c.function), c.args, sentinels);
    ASSERT_EQ(out.reason, kiv::StopReason::kReturned);
    const std::string_view name = c.function;
    bool zero = name == "usleep" || name == "sleep" || name == "access";
    // usleep, sleep and access give 0 here whatever the kernel answers; the rest return the kernel
    // value as it is.
    EXPECT_EQ(out.regs.eax, zero ? 0u : c.call == KIV_CALL_OPEN ? 7u : 5u);
    if (name == "access") {
      ASSERT_EQ(guest.kernel().traps.size(), 2u);
      EXPECT_EQ(guest.kernel().traps[1].ebx, 7u) << "closes the descriptor it opened";
    }
    // ebx, esi, edi and ebp must come back as the sentinels, even though the kernel overwrote ebx.
    EXPECT_EQ(out.regs.ebx, 0x11111111u);
    EXPECT_EQ(out.regs.esi, 0x22222222u);
    EXPECT_EQ(out.regs.edi, 0x33333333u);
    EXPECT_EQ(out.regs.ebp, 0x44444444u);
  }
}

// A call that the wrapper must refuse by itself: it returns -1 and never traps.
struct RefusalCase {
  const char* function;
  std::vector<uint32_t> args;
};

TEST(SysWrappers, RefuseBadArgumentsWithoutTrapping) {
  const uint32_t minus_one = static_cast<uint32_t>(-1);
  // The refused inputs are a zero pointer where one is needed, a zero getcwd size, a zero mmap
  // length, and a third argument of -1 for spawn and spawn_ex.
  const RefusalCase cases[] = {
      {"write", {1, 0, 5}},
      {"read", {0, 0, 5}},
      {"open", {0, 0}},
      {"creat", {0}},
      {"access", {0, 0}},
      {"writefile", {0, Q, 1}},
      {"writefile", {P, 0, 1}},
      {"mkdir", {0}},
      {"unlink", {0}},
      {"rmdir", {0}},
      {"getcwd", {0, 64}},
      {"getcwd", {P, 0}},
      {"kivfs_stream_begin", {0}},
      {"kivfs_stream_write", {1, 0, 4}},
      {"chdir", {0}},
      {"mmap", {0, 0, 3, 0x22, minus_one, 0}},
      {"pipe", {0}},
      {"mkfifo", {0}},
      {"spawn", {0, Q, 1}},
      {"spawn", {P, Q, minus_one}},
      {"spawn_ex", {0, Q, 1, 0, 1, 1, 0}},
      {"spawn_ex", {P, Q, minus_one, 0, 1, 1, 0}},
  };
  for (const RefusalCase& c : cases) {
    // describe takes a TrapCase, so the refusal is wrapped with a call number of 0 that is never
    // compared.
    SCOPED_TRACE(describe({c.function, c.args, 0, {}, {}, {}}));
    Guest guest;
    EXPECT_EQ(guest.call_raw(guest.symbol(c.function), c.args).regs.eax, minus_one);
    EXPECT_TRUE(guest.kernel().traps.empty());
  }
}

TEST(SysWrappers, ClampByteCountsToTheSignedRange) {
  struct Counted {
    const char* function;
    int count_arg;  // which argument is the count
    int count_reg;  // 1: ecx, 2: edx
  };
  const Counted functions[] = {{"write", 2, 2},
                               {"read", 2, 2},
                               {"writefile", 2, 2},
                               {"kivfs_stream_write", 2, 2},
                               {"getcwd", 1, 1}};
  // Each pair is the count passed and the count expected in the register. Anything above
  // 0x7fffffff, such as 0x80000000 or 0xffffffff, reaches the kernel as 0x7fffffff, so a huge
  // unsigned count never turns negative there.
  const std::pair<uint32_t, uint32_t> counts[] = {
      {1, 1}, {0x7fffffff, 0x7fffffff}, {0x80000000, 0x7fffffff}, {0xffffffff, 0x7fffffff}};
  for (const Counted& f : functions) {
    for (auto [count, handed] : counts) {
      SCOPED_TRACE(std::string(f.function) + " of " + std::to_string(count));
      Guest guest;
      // P and Q fill the pointer arguments. getcwd takes two arguments, so its list drops the
      // third and its size goes in the second.
      std::vector<uint32_t> args = {P, Q, 0};
      if (f.count_arg == 1) args.pop_back();
      args[f.count_arg] = count;
      guest.call_raw(guest.symbol(f.function), args);
      ASSERT_EQ(guest.kernel().traps.size(), 1u);
      const Trap& t = guest.kernel().traps[0];
      EXPECT_EQ(f.count_reg == 1 ? t.ecx : t.edx, handed);
    }
  }
  Guest guest;  // a count of 0 is passed as it is
  guest.call("write", {1, P, 0});
  EXPECT_EQ(guest.kernel().traps.at(0).edx, 0u);
}

TEST(SysWrappers, SpawnExBuildsItsRequestRecord) {
  Guest guest;
  std::vector<uint32_t> record;
  // The handler copies the seven-word, 28-byte record that ebx points to. It answers 42 when the
  // read works and -14 when it fails, so a bad record pointer shows up as a failed call_int.
  guest.kernel().on(KIV_CALL_SPAWN_EX, [&](const Trap& t, kiv::Machine& m) {
    record.resize(7);
    return m.memory().read(t.ebx, record.data(), 28) ? 42 : -14;
  });
  EXPECT_EQ(guest.call_int("spawn_ex", {P, Q, 2, 10, 11, static_cast<uint32_t>(-1), 5}), 42);
  // The first six arguments are stored as given, -1 included. The seventh, 5, is stored as 1, and
  // the next call shows that 0 stays 0.
  EXPECT_EQ(record, (std::vector<uint32_t>{P, Q, 2, 10, 11, 0xffffffff, 1}));
  guest.call("spawn_ex", {P, Q, 0, 0, 0, 0, 0});
  EXPECT_EQ(record[6], 0u);
}

TEST(SysWrappers, MmapLoadsSixRegisters) {
  Guest guest;
  // The three results are handed out in order, one to each mmap call below.
  guest.kernel().results(KIV_CALL_MMAP, {0x40000000, -1, -12});
  EXPECT_EQ(guest.call("mmap", {0x1000, 0x2000, 3, 0x22, static_cast<uint32_t>(-1), 0x3000}),
            0x40000000u);
  const Trap& t = guest.kernel().traps.at(0);
  EXPECT_EQ(t.eax, static_cast<uint32_t>(KIV_CALL_MMAP));
  EXPECT_EQ(std::vector<uint32_t>({t.ebx, t.ecx, t.edx, t.esi, t.edi, t.ebp}),
            (std::vector<uint32_t>{0x1000, 0x2000, 3, 0x22, 0xffffffff, 0x3000}));
  // Negative kernel results come back unchanged, -1 as 0xffffffff and -12 as its own bit pattern.
  // They are not mapped to a single failure value.
  EXPECT_EQ(guest.call("mmap", {0, 4096, 3, 0x22, 0, 0}), 0xffffffffu);
  EXPECT_EQ(guest.call("mmap", {0, 4096, 3, 0x22, 0, 0}), static_cast<uint32_t>(-12));
}

TEST(SysWrappers, AccessOpensAndClosesAgain) {
  Guest guest;
  guest.kernel().result(KIV_CALL_OPEN, 7);
  guest.kernel().result(KIV_CALL_CLOSE, -9);  // a failed close does not matter
  // access opens the path with flags 0 and mode 0 whatever its second argument is, here 4, then
  // closes the descriptor and returns 0.
  EXPECT_EQ(guest.call_int("access", {P, 4}), 0);
  ASSERT_EQ(guest.kernel().traps.size(), 2u);
  const Trap& open = guest.kernel().traps[0];
  EXPECT_EQ(std::vector<uint32_t>({open.eax, open.ebx, open.ecx, open.edx}),
            (std::vector<uint32_t>{KIV_CALL_OPEN, P, 0, 0}));
  EXPECT_EQ(guest.kernel().traps[1].eax, static_cast<uint32_t>(KIV_CALL_CLOSE));
  EXPECT_EQ(guest.kernel().traps[1].ebx, 7u);

  Guest missing;
  missing.kernel().result(KIV_CALL_OPEN, -2);
  // A failed open gives -1 and no close trap, since there is no descriptor to close.
  EXPECT_EQ(missing.call_int("access", {P, 0}), -1);
  EXPECT_EQ(missing.kernel().traps.size(), 1u);
}

TEST(SysWrappers, GuiBeginAndPresentIgnoreEcxAndEdx) {
  for (const char* function : {"gui_begin", "gui_present"}) {
    // The junk preset goes into ecx and edx before the call; the result and ebx must not depend on
    // it.
    for (uint32_t junk : {0u, 0xdeadbeefu}) {
      Guest guest;
      guest.kernel().result(
          function == std::string("gui_begin") ? KIV_CALL_GUI_BEGIN : KIV_CALL_GUI_PRESENT, 3);
      const uint32_t args[] = {5};
      CallOutcome out = guest.call_raw(guest.symbol(function), args, {{}, junk, junk, {}, {}, {}});
      EXPECT_EQ(out.regs.eax, 3u);
      EXPECT_EQ(guest.kernel().traps.at(0).ebx, 5u);
    }
  }
}

TEST(SysWrappers, ExitNeverReturns) {
  Guest guest;
  const uint32_t args[] = {3};
  // The scripted kernel treats the exit call as the end of the process and reports status 3.
  CallOutcome out = guest.call_raw(guest.symbol("_exit"), args);
  EXPECT_EQ(out.reason, kiv::StopReason::kExited);
  EXPECT_EQ(out.exit_status, 3);

  // A kernel that resumes the process finds it halted inside _exit.
  Guest resumed;
  resumed.kernel().result(KIV_CALL_EXIT, 0);
  out = resumed.call_raw(resumed.symbol("_exit"), args);
  // After the kernel returns from the exit call, _exit halts instead of running on. The stop is
  // therefore a halt fault, and eip still lies within _exit.
  EXPECT_EQ(out.reason, kiv::StopReason::kFault);
  EXPECT_EQ(resumed.machine().fault().kind, kiv::FaultKind::kHalt);
  EXPECT_EQ(resumed.image().symbols.describe(out.regs.eip).rfind("_exit+", 0), 0u);
}

TEST(ProcessEntry, StartHandsMainsArgumentsAndResult) {
  Guest guest(kKivtestPath);
  // kivtest run with the arguments exit 3 ends with status 3, which must reach both the run's
  // outcome and ebx of the final exit call.
  CallOutcome out = guest.run_program({"kivtest", "exit", "3"});
  EXPECT_EQ(out.reason, kiv::StopReason::kExited);
  EXPECT_EQ(out.exit_status, 3);
  EXPECT_EQ(guest.kernel().last(KIV_CALL_EXIT)->ebx, 3u);

  Guest echo(kKivtestPath);
  // The args command echoes every argv entry on its own line, so a two-word argument stays whole
  // and the empty last entry gives an empty line.
  out = echo.run_program({"kivtest", "args", "two words", ""});
  EXPECT_EQ(out.exit_status, 0);
  EXPECT_EQ(echo.kernel().written, "kivtest\nargs\ntwo words\n\n");
}

TEST(ProcessEntry, StartIsTheFirstCodeOfTheText) {
  Guest guest;
  // The image entry and the _start symbol must be the same address, the start of the text.
  EXPECT_EQ(guest.image().entry, 0x400000u);
  EXPECT_EQ(guest.symbol("_start"), 0x400000u);
}

}  // namespace
}  // namespace kivtest
