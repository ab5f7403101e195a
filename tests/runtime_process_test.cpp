// The runtime's process-wide services, run as i386 code: the random
// generator (with its self-seeding from the time-stamp counter, reproduced
// on the host with a counter the test chooses), exit and abort, the empty
// environment and atexit, and the error texts.
#include <gtest/gtest.h>

#include <unicorn/unicorn.h>

#include <string>
#include <vector>

#include "guest.h"
#include "kiv/calls.h"
#include "layout.h"

namespace kivtest {
namespace {

std::vector<int> rand_sequence(Guest& guest, int count) {
  std::vector<int> values;
  for (int i = 0; i < count; ++i) values.push_back(guest.call_int("rand"));
  return values;
}

TEST(RuntimeRandom, SeedsGiveTheirKnownSequences) {
  struct Case {
    uint32_t seed;
    std::vector<int> first;
  };
  const Case cases[] = {{1, {16838, 5758, 10113, 17515, 31051}},
                        {0, {16838, 5758, 10113, 17515, 31051}},
                        {42, {19081, 17033, 15269}}};
  for (const Case& c : cases) {
    SCOPED_TRACE("srand(" + std::to_string(c.seed) + ")");
    Guest guest;
    guest.call("srand", {c.seed});
    EXPECT_EQ(guest.read_u32(guest.symbol("g_rand_seeded")), 1u);
    EXPECT_EQ(guest.read_u32(guest.symbol("g_rand_state")), c.seed ? c.seed : 1);
    EXPECT_EQ(rand_sequence(guest, static_cast<int>(c.first.size())), c.first);
  }
}

TEST(RuntimeRandom, FirstRandWithoutSrandSeedsItselfOnce) {
  Guest guest;
  const uint32_t seeded = guest.symbol("g_rand_seeded"), state = guest.symbol("g_rand_state");
  EXPECT_EQ(guest.read_u32(seeded), 0u);
  EXPECT_EQ(guest.read_u32(state), 1u);
  int first = guest.call_int("rand");
  EXPECT_EQ(guest.read_u32(seeded), 1u);
  uint32_t s = guest.read_u32(state);
  EXPECT_EQ(first, static_cast<int>((s >> 16) & 0x7fff));
  // Later calls only step the state.
  EXPECT_EQ(guest.call_int("rand"), static_cast<int>(((s * 1103515245u + 12345u) >> 16) & 0x7fff));
  // And srand replaces the seed.
  guest.call("srand", {1});
  EXPECT_EQ(rand_sequence(guest, 2), (std::vector<int>{16838, 5758}));
}

// The self-seeding, computed on the host from the counter halves and the
// two addresses mixed in.
uint32_t mix(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352du;
  x ^= x >> 15;
  x *= 0x846ca68bu;
  x ^= x >> 16;
  return x;
}

uint32_t state_after_first_rand(uint32_t low, uint32_t high, uint32_t local, uint32_t heap_used) {
  uint32_t x = mix(low ^ (high * 1664525u) ^ local ^ heap_used ^ 0x9e3779b9u);
  return (x ? x : 1) * 1103515245u + 12345u;
}

// Makes rdtsc read a chosen counter: a hook on every instruction notes an
// rdtsc about to run and overwrites edx:eax at the instruction after it,
// before anything uses them.
struct ChosenCounter {
  uint32_t low = 0, high = 0;
  uint64_t after_rdtsc = 0;
  int reads = 0;
};

void load_counter(uc_engine* uc, uint64_t address, uint32_t size, void* user) {
  auto* counter = static_cast<ChosenCounter*>(user);
  if (address == counter->after_rdtsc) {
    uc_reg_write(uc, UC_X86_REG_EAX, &counter->low);
    uc_reg_write(uc, UC_X86_REG_EDX, &counter->high);
    counter->after_rdtsc = 0;
  }
  uint8_t code[2];
  if (size == 2 && uc_mem_read(uc, address, code, 2) == UC_ERR_OK && code[0] == 0x0f &&
      code[1] == 0x31) {
    counter->after_rdtsc = address + 2;
    ++counter->reads;
  }
}

TEST(RuntimeRandom, SelfSeedingMixesCounterAndAddressesAsDocumented) {
  Guest guest;
  ChosenCounter counter;
  uc_hook hook;
  ASSERT_EQ(uc_hook_add(guest.machine().engine(), &hook, UC_HOOK_CODE,
                        reinterpret_cast<void*>(&load_counter), &counter, 1, 0),
            UC_ERR_OK);

  const uint32_t seeded = guest.symbol("g_rand_seeded"), state = guest.symbol("g_rand_state");
  const uint32_t heap_used = guest.symbol("g_heap_used");
  auto first_rand = [&](uint32_t low, uint32_t high) {
    counter = {low, high};
    guest.write_u32(seeded, 0);
    counter.reads = 0;
    int value = guest.call_int("rand");
    EXPECT_EQ(counter.reads, 1);
    EXPECT_EQ(value, static_cast<int>((guest.read_u32(state) >> 16) & 0x7fff));
    return guest.read_u32(state);
  };

  // The local variable's address is the one unknown: every call starts on
  // the same stack, so find it once, from a zero counter, near the stack's top.
  uint32_t from_zero = first_rand(0, 0);
  std::vector<uint32_t> locals;
  for (uint32_t a = kiv::layout::kStackTop - 0x2000; a < kiv::layout::kStackTop; ++a)
    if (state_after_first_rand(0, 0, a, heap_used) == from_zero) locals.push_back(a);
  ASSERT_EQ(locals.size(), 1u);
  const uint32_t local = locals[0];

  for (auto [low, high] : {std::pair{0x89abcdefu, 0x00012345u},
                           {0xffffffffu, 0xffffffffu},
                           {0x00000001u, 0x7fffffffu}}) {
    SCOPED_TRACE(std::to_string(high) + ":" + std::to_string(low));
    EXPECT_EQ(first_rand(low, high), state_after_first_rand(low, high, local, heap_used));
  }
  // A mix that comes out 0 seeds with 1, as srand(0) does.
  EXPECT_EQ(first_rand(local ^ heap_used ^ 0x9e3779b9u, 0), 1u * 1103515245u + 12345u);
}

TEST(RuntimeProcess, ExitAndAbortEndTheRunWithTheirStatus) {
  struct Case {
    const char* function;
    std::vector<uint32_t> args;
    int32_t status;
  };
  const Case cases[] = {{"exit", {3}, 3},
                        {"exit", {0}, 0},
                        {"exit", {static_cast<uint32_t>(-2)}, -2},
                        {"abort", {}, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.function) + (c.args.empty() ? "" : " " + std::to_string(c.status)));
    Guest guest;
    CallOutcome out = guest.call_raw(guest.symbol(c.function), c.args);
    ASSERT_EQ(out.reason, kiv::StopReason::kExited) << guest.fault_report();
    EXPECT_EQ(out.exit_status, c.status);
    // Straight to the kernel: nothing is written or flushed first.
    ASSERT_EQ(guest.kernel().traps.size(), 1u);
    EXPECT_EQ(guest.kernel().traps[0].eax, static_cast<uint32_t>(KIV_CALL_EXIT));
  }
}

TEST(RuntimeProcess, AtexitKeepsNothingAndTheEnvironmentIsEmpty) {
  Guest guest;
  // A function address that would fault if it were ever called.
  EXPECT_EQ(guest.call("atexit", {0x800}), 0u);
  const uint32_t args[] = {7};
  CallOutcome out = guest.call_raw(guest.symbol("exit"), args);
  EXPECT_EQ(out.reason, kiv::StopReason::kExited);
  EXPECT_EQ(out.exit_status, 7);

  for (uint32_t name : {guest.str("PATH"), guest.str("HOME"), guest.str(""), 0u})
    EXPECT_EQ(guest.call("getenv", {name}), 0u);
}

TEST(RuntimeErrorText, EachKnownNumberHasItsTextAndEveryOtherIsError) {
  const std::pair<int32_t, const char*> cases[] = {{0, "ok"},
                                                   {2, "no such file"},
                                                   {22, "invalid argument"},
                                                   {38, "not implemented"},
                                                   {12, "error"},
                                                   {-1, "error"},
                                                   {1, "error"},
                                                   {-2, "error"},
                                                   {INT32_MIN, "error"},
                                                   {INT32_MAX, "error"}};
  Guest guest;
  EXPECT_EQ(guest.read_u32(guest.symbol("errno")), 0u);
  for (auto [number, text] : cases) {
    SCOPED_TRACE(number);
    EXPECT_EQ(guest.read_string(guest.call("strerror", {static_cast<uint32_t>(number)})), text);
  }
}

}  // namespace
}  // namespace kivtest
