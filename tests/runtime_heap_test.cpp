// The runtime's heap, run as i386 code: where blocks go and what their
// headers hold, how the arena runs out, calloc's overflow and clearing, and
// realloc's copying. Tests move the fill mark through memory to get near the
// end of the arena at once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "guest.h"
#include "guest_args.h"

namespace kivtest {
namespace {

constexpr uint32_t kHeapSize = 0x100000;
constexpr uint32_t kENOMEM = 12;

// A guest with the heap's globals at hand.
struct Heap {
  Guest guest;
  const uint32_t arena = guest.symbol("g_heap");
  const uint32_t used_at = guest.symbol("g_heap_used");
  const uint32_t errno_at = guest.symbol("errno");

  uint32_t used() { return guest.read_u32(used_at); }
  void set_used(uint32_t v) { guest.write_u32(used_at, v); }
  uint32_t error() { return guest.read_u32(errno_at); }
  uint32_t header(uint32_t payload) { return guest.read_u32(payload - 4); }
  // A failed allocation: null, errno 12, and the fill mark where it was.
  void expect_failure(const char* function, std::vector<uint32_t> args) {
    SCOPED_TRACE(function);
    guest.write_u32(errno_at, 0);
    uint32_t before = used();
    CallOutcome out = guest.call_raw(guest.symbol(function), args);
    ASSERT_EQ(out.reason, kiv::StopReason::kReturned) << guest.fault_report();
    EXPECT_EQ(out.regs.eax, 0u);
    EXPECT_EQ(error(), kENOMEM);
    EXPECT_EQ(used(), before);
  }
};

TEST(RuntimeHeap, BlocksFollowOneAnotherWithTheirSizeInTheHeader) {
  struct Step {
    uint32_t size, header, advance;
  };
  const Step steps[] = {{0, 1, 8},    {1, 1, 8},    {4, 4, 8},       {5, 5, 16}, {12, 12, 16},
                        {13, 13, 24}, {20, 20, 24}, {100, 100, 104}, {7, 7, 16}};
  Heap heap;
  EXPECT_EQ(heap.used(), 0u);
  EXPECT_EQ(heap.error(), 0u);
  uint32_t mark = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE("malloc(" + std::to_string(s.size) + ")");
    uint32_t p = heap.guest.call("malloc", {s.size});
    EXPECT_EQ(p, heap.arena + mark + 4);
    EXPECT_EQ(heap.header(p), s.header);
    mark += s.advance;
    EXPECT_EQ(heap.used(), mark);
  }
  EXPECT_EQ(heap.error(), 0u);
}

TEST(RuntimeHeap, TheArenaRunsOutExactlyAtItsEnd) {
  struct Case {
    uint32_t left, size;
    bool fits;
  };
  const Case cases[] = {{8, 4, true},
                        {8, 5, false},
                        {16, 12, true},
                        {16, 13, false},
                        {0, 0, false},
                        {24, 13, true},
                        {kHeapSize, kHeapSize - 4, true},
                        {kHeapSize, kHeapSize - 3, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.left) + " bytes left, malloc(" + std::to_string(c.size) + ")");
    Heap heap;
    const uint32_t mark = kHeapSize - c.left;
    heap.set_used(mark);
    if (c.fits) {
      EXPECT_EQ(heap.guest.call("malloc", {c.size}), heap.arena + mark + 4);
      EXPECT_EQ(heap.used(), kHeapSize);
      EXPECT_EQ(heap.error(), 0u);
      heap.expect_failure("malloc", {0});  // nothing at all is left
    } else {
      heap.expect_failure("malloc", {c.size});
      if (c.left) {
        EXPECT_EQ(heap.guest.read_u32(heap.arena + mark), 0u);  // no header written
      }
    }
  }
}

TEST(RuntimeHeap, SizesThatCannotBeRoundedUpFail) {
  Heap heap;
  for (uint32_t size :
       {0xffffffffu, 0xfffffff5u, 0xfffffff4u, 0xfffffff0u, 0x80000000u, kHeapSize - 3}) {
    SCOPED_TRACE(size);
    heap.expect_failure("malloc", {size});
  }
  EXPECT_EQ(heap.used(), 0u);
}

TEST(RuntimeHeap, AFailureChangesOnlyErrno) {
  Heap heap;
  heap.set_used(kHeapSize - 8);
  heap.expect_failure("malloc", {100});
  // A success leaves errno alone, as it was.
  EXPECT_EQ(heap.guest.call("malloc", {3}), heap.arena + kHeapSize - 4);
  EXPECT_EQ(heap.error(), kENOMEM);
}

TEST(RuntimeHeap, FreeGivesNothingBack) {
  Heap heap;
  uint32_t p = heap.guest.call("malloc", {16});
  heap.guest.call("free", {p});
  heap.guest.call("free", {0});
  EXPECT_EQ(heap.used(), 24u);
  uint32_t q = heap.guest.call("malloc", {16});
  EXPECT_EQ(q, p + 24);
}

TEST(RuntimeHeap, CallocClearsTheRequestedBytes) {
  Heap heap;
  // The arena starts zeroed; dirty the bytes the block will take to see the clearing.
  heap.guest.write(heap.arena, std::vector<uint8_t>(32, 0xee));
  uint32_t p = heap.guest.call("calloc", {3, 5});
  EXPECT_EQ(p, heap.arena + 4);
  EXPECT_EQ(heap.header(p), 15u);
  EXPECT_EQ(heap.used(), 24u);
  std::vector<uint8_t> expected(15, 0);
  expected.resize(20, 0xee);  // the padding after the 15 bytes is left alone
  EXPECT_EQ(heap.guest.read(p, 20), expected);
}

TEST(RuntimeHeap, CallocOfNothingIsAOneByteBlock) {
  for (auto [count, size] : {std::pair{0u, 5u}, {5u, 0u}, {0u, 0u}, {0u, 0xffffffffu}}) {
    SCOPED_TRACE(std::to_string(count) + " x " + std::to_string(size));
    Heap heap;
    uint32_t p = heap.guest.call("calloc", {count, size});
    EXPECT_EQ(p, heap.arena + 4);
    EXPECT_EQ(heap.header(p), 1u);
    EXPECT_EQ(heap.used(), 8u);
  }
}

TEST(RuntimeHeap, CallocFailsOnOverflowAndOnLackOfRoom) {
  Heap heap;
  heap.expect_failure("calloc", {65536, 65536});
  heap.expect_failure("calloc", {2, 0x80000000});
  heap.expect_failure("calloc", {0xffffffff, 0xffffffff});
  heap.expect_failure("calloc", {65536, 65535});  // fits in 32 bits, not in the arena
  heap.expect_failure("calloc", {1, kHeapSize});
  heap.set_used(kHeapSize - 16);
  heap.expect_failure("calloc", {13, 1});
  EXPECT_EQ(heap.guest.call("calloc", {3, 4}), heap.arena + kHeapSize - 12);
  EXPECT_EQ(heap.used(), kHeapSize);
}

TEST(RuntimeHeap, ReallocOfNullIsMalloc) {
  Heap heap;
  uint32_t p = heap.guest.call("realloc", {0, 10});
  EXPECT_EQ(p, heap.arena + 4);
  EXPECT_EQ(heap.header(p), 10u);
  EXPECT_EQ(heap.used(), 16u);
  EXPECT_EQ(heap.guest.call("realloc", {0, 0}), heap.arena + 20);
  EXPECT_EQ(heap.header(heap.arena + 20), 1u);
  heap.set_used(kHeapSize);
  heap.expect_failure("realloc", {0, 0});
}

TEST(RuntimeHeap, ReallocTakesANewBlockAndCopiesTheSmallerSize) {
  struct Case {
    uint32_t old_size, new_size, copied, advance;
  };
  const Case cases[] = {
      {100, 10, 10, 16},   // shrinking still moves
      {10, 100, 10, 104},  // only the recorded 10 bytes, not the block's padding
      {10, 10, 10, 16},   {1, 0, 1, 8}, {5, 1, 1, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.old_size) + " -> " + std::to_string(c.new_size));
    Heap heap;
    uint32_t old = heap.guest.call("malloc", {c.old_size});
    // Fill the old payload and its padding up to the fill mark with a pattern.
    std::vector<uint8_t> pattern(heap.arena + heap.used() - old);
    for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<uint8_t>(0x40 + i);
    heap.guest.write(old, pattern);
    const uint32_t mark = heap.used();
    uint32_t p = heap.guest.call("realloc", {old, c.new_size});
    EXPECT_EQ(p, heap.arena + mark + 4);
    EXPECT_EQ(heap.header(p), std::max(c.new_size, 1u));
    EXPECT_EQ(heap.used(), mark + c.advance);
    std::vector<uint8_t> expected(pattern.begin(), pattern.begin() + c.copied);
    expected.resize(c.advance - 4, 0);  // the rest of the fresh block is untouched arena
    EXPECT_EQ(heap.guest.read(p, c.advance - 4), expected);
    EXPECT_EQ(heap.guest.read(old, static_cast<uint32_t>(pattern.size())), pattern);
  }
}

TEST(RuntimeHeap, AFailedReallocLeavesTheOldBlockAsItWas) {
  Heap heap;
  uint32_t old = heap.guest.call("malloc", {6});
  heap.guest.write(old, std::vector<uint8_t>{1, 2, 3, 4, 5, 6});
  heap.set_used(kHeapSize - 8);
  heap.expect_failure("realloc", {old, 5});
  heap.expect_failure("realloc", {old, u(-1)});
  EXPECT_EQ(heap.header(old), 6u);
  EXPECT_EQ(heap.guest.read(old, 6), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
  // What still fits is taken: 4 bytes in the last 8.
  uint32_t p = heap.guest.call("realloc", {old, 4});
  EXPECT_EQ(p, heap.arena + kHeapSize - 4);
  EXPECT_EQ(heap.guest.read(p, 4), (std::vector<uint8_t>{1, 2, 3, 4}));
}

}  // namespace
}  // namespace kivtest
