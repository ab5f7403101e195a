// The runtime's streams, run as i386 code against a scripted kernel: where
// descriptor output goes and in what pieces, how collected buffers grow and
// fail without damage, what fopen and fclose ask of the kernel, reading
// through descriptors, positions, and the standard pointer variables.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "guest.h"
#include "guest_args.h"
#include "kiv/calls.h"
#include "stream_record.h"

namespace kivtest {
namespace {

// Tests set the heap's used counter to this size minus the room they want. For example,
// leave_heap(512) stores 0x100000 - 512 = 0xFFE00 in g_heap_used.
constexpr uint32_t kHeapSize = 0x100000;
// The errno value expected after the heap refuses a request. Every other failure in these tests
// leaves errno at 0.
constexpr uint32_t kENOMEM = 12;

// The bytes of every write call, in order.
std::vector<std::string> writes(const ScriptedKernel& kernel) {
  // Only write traps are kept, so a test that also compares traps.size() with this vector's size
  // shows that no other kernel call was made.
  std::vector<std::string> out;
  for (const Trap& t : kernel.traps)
    if (t.eax == KIV_CALL_WRITE) out.emplace_back(t.data.begin(), t.data.end());
  return out;
}

// Reads exactly n bytes, embedded NULs included, unlike read_string. This lets a test check the
// terminating NUL after collected text.
std::string text_at(Guest& guest, uint32_t addr, uint32_t n) {
  std::vector<uint8_t> bytes = guest.read(addr, n);
  return {bytes.begin(), bytes.end()};
}

// A memory stream with the caller's two variables, both filled with junk
// beforehand so that open_memstream's own stores show.
struct MemStream {
  // stream stays 0 when open_memstream fails. buffer_at and size_at are the guest addresses of the
  // caller's two variables, which open_memstream is given.
  uint32_t stream, buffer_at, size_at;
};

MemStream open_mem(Guest& guest) {
  // stream is filled in after the two variables exist, because their addresses are the call's
  // arguments.
  MemStream m{0, guest.alloc(4, 0xAA), guest.alloc(4, 0xAA)};
  m.stream = guest.call("open_memstream", {m.buffer_at, m.size_at});
  return m;
}

// A guest with the globals that the stream tests look at.
struct Fixture {
  // Each test builds its own Fixture and so gets a fresh Guest. Heap use, errno and kernel traps
  // never carry over between tests.
  Guest guest;
  const uint32_t heap_used_at = guest.symbol("g_heap_used");
  const uint32_t errno_at = guest.symbol("errno");
  const uint32_t stdin_at = guest.symbol("stdin");
  const uint32_t stdout_at = guest.symbol("stdout");

  // A fresh guest reads 0 here, and the test allocations made with guest.str and guest.alloc keep
  // it at 0. Any growth therefore comes from the runtime's allocator.
  uint32_t heap_used() { return guest.read_u32(heap_used_at); }
  // Leaves exactly `room` bytes of the arena.
  void leave_heap(uint32_t room) { guest.write_u32(heap_used_at, kHeapSize - room); }
  uint32_t std_out() { return guest.read_u32(stdout_at); }
  uint32_t std_in() { return guest.read_u32(stdin_at); }
  StreamRecord record(uint32_t addr) { return read_stream(guest, addr); }
};

TEST(Streams, StandardStreamsAreStaticDescriptorRecords) {
  Fixture f;
  struct Case {
    const char* record;
    const char* pointer;
    int32_t fd;
  };
  // Each static record is paired with the pointer variable that must hold its address. The
  // expected record is a default StreamRecord with only kind and fd set.
  for (Case c : {Case{"g_stdin", "stdin", 0}, Case{"g_stdout", "stdout", 1},
                 Case{"g_stderr", "stderr", 1}}) {
    SCOPED_TRACE(c.record);
    StreamRecord expected;
    expected.kind = kStreamFd;
    expected.fd = c.fd;
    EXPECT_EQ(f.record(f.guest.symbol(c.record)), expected);
    EXPECT_EQ(f.guest.read_u32(f.guest.symbol(c.pointer)), f.guest.symbol(c.record));
  }
  EXPECT_EQ(f.heap_used(), 0u) << "nothing is set up at run time";

  // Standard error writes to descriptor 1, like standard output.
  uint32_t err = f.guest.read_u32(f.guest.symbol("stderr"));
  // fputs returns the 4 bytes written. The single trap's ebx is the descriptor, which is 1 for
  // stderr.
  EXPECT_EQ(f.guest.call_int("fputs", {f.guest.str("oops"), err}), 4);
  ASSERT_EQ(f.guest.kernel().traps.size(), 1u);
  EXPECT_EQ(f.guest.kernel().traps[0].ebx, 1u);
  EXPECT_EQ(f.guest.kernel().written, "oops");
}

// ---- file_write_bytes on descriptor streams ----

TEST(Streams, DescriptorOutputGoesOnlyToDescriptorOne) {
  struct Case {
    int32_t fd;
    // These results are consumed one per write call. Once the script runs out, each write takes
    // everything it is given.
    std::vector<int32_t> kernel;  // results of successive writes; then all accepted
    int32_t result;
    std::vector<std::string> writes;
  };
  // Worked case {2, 3}: the first write of "hello" takes 2 bytes, the second write is handed "llo"
  // and takes 3, so all 5 are out and the result is 0. In case {9}, one write claims 9 of 5 bytes;
  // the piece counts as fully taken and no second write follows.
  const Case cases[] = {
      {1, {}, 0, {"hello"}},
      {1, {2, 3}, 0, {"hello", "llo"}},   // the rest goes out in further writes
      {1, {2, 0}, -1, {"hello", "llo"}},  // a write that takes nothing ends it
      {1, {-5}, -1, {"hello"}},           // so does a failure
      {1, {9}, 0, {"hello"}},             // a kernel claiming more took the piece
      {0, {}, -1, {}},                    // standard input's descriptor
      {2, {}, -1, {}},                    // descriptor 2 is never written
      {7, {}, -1, {}},                    // nor a file opened for reading
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("fd " + std::to_string(c.fd) + ", " + std::to_string(c.kernel.size()) +
                 " scripted results");
    Guest guest;
    guest.kernel().results(KIV_CALL_WRITE, c.kernel);
    StreamRecord r;
    r.kind = kStreamFd;
    r.fd = c.fd;
    // The record is built on the host and placed in guest memory. The returned guest address is
    // passed as the stream.
    uint32_t stream = place_stream(guest, r);
    EXPECT_EQ(guest.call_int("file_write_bytes", {stream, guest.str("hello"), 5}), c.result);
    EXPECT_EQ(writes(guest.kernel()), c.writes);
    EXPECT_EQ(guest.kernel().traps.size(), c.writes.size()) << "no call but write";
    // Descriptors 0, 2 and 7 produce no traps at all. This loop therefore only checks the
    // descriptor-1 cases, each of whose writes must name descriptor 1.
    for (const Trap& t : guest.kernel().traps) EXPECT_EQ(t.ebx, 1u);
    // The whole record is compared. Even a partial or failed write must leave position and
    // indicators untouched.
    EXPECT_EQ(read_stream(guest, stream), r) << "a descriptor stream keeps no state";
  }
}

TEST(Streams, NothingToWriteAndNullArguments) {
  Fixture f;
  uint32_t text = f.guest.str("x");
  uint32_t out = f.std_out();
  // A zero count with a valid stream and data succeeds without a kernel call.
  EXPECT_EQ(f.guest.call_int("file_write_bytes", {out, text, 0}), 0);
  EXPECT_EQ(f.guest.call_int("file_write_bytes", {0, text, 1}), -1);
  EXPECT_EQ(f.guest.call_int("file_write_bytes", {out, 0, 1}), -1);
  // Null data fails even with a zero count. The null checks come before the nothing-to-write
  // shortcut, as the null-stream case on the next line also shows.
  EXPECT_EQ(f.guest.call_int("file_write_bytes", {out, 0, 0}), -1);
  EXPECT_EQ(f.guest.call_int("file_write_bytes", {0, text, 0}), -1);
  // None of the five calls, successful or refused, reaches the kernel.
  EXPECT_TRUE(f.guest.kernel().traps.empty());
}

// The kernel takes at most 0x7fffffff bytes per write; the routine never
// reads the bytes itself, so the address range needs no backing here.
TEST(Streams, DescriptorOutputIsSplitAtTheLargestWrite) {
  Guest guest;
  // Each write takes everything it is asked for, so the split comes from the routine's own limit
  // and not from short writes.
  guest.kernel().on(KIV_CALL_WRITE, [](const Trap& t, kiv::Machine&) { return int32_t(t.edx); });
  uint32_t bytes = guest.alloc(16);
  uint32_t out = guest.read_u32(guest.symbol("stdout"));
  // 0x80000005 = 0x7fffffff + 6. The first write carries the largest piece, the second the
  // remaining 6 bytes starting right after it, and the result is 0 for a complete write.
  EXPECT_EQ(guest.call_int("file_write_bytes", {out, bytes, 0x80000005u}), 0);
  const std::vector<Trap>& traps = guest.kernel().traps;
  ASSERT_EQ(traps.size(), 2u);
  EXPECT_EQ(traps[0].ecx, bytes);
  EXPECT_EQ(traps[0].edx, 0x7fffffffu);
  EXPECT_EQ(traps[1].ecx, bytes + 0x7fffffffu);
  EXPECT_EQ(traps[1].edx, 6u);
}

// ---- collected buffers ----

// Writes of the given sizes to a fresh stream of each collecting kind: the
// capacity after each write, the buffer's contents and NUL, the size asked
// of the heap (the block header), and that a buffer with room stays put.
TEST(Streams, CollectedBuffersGrowFrom256ByDoubling) {
  struct Step {
    // count is the bytes written in this step; capacity is the record's capacity expected after
    // it.
    uint32_t count, capacity;
  };
  // Worked growth {500, 512}, {2000, 4096}: the second write needs 500 + 2000 + 1 = 2501 bytes.
  // 512 doubles to 1024, then 2048, then 4096, the first value that is at least 2501.
  const std::vector<std::vector<Step>> cases = {
      {{1, 256}},
      {{255, 256}},  // 255 bytes and the NUL fill 256 exactly
      {{256, 512}},
      {{300, 512}},
      {{1000, 1024}},
      {{200, 256}, {100, 512}},  // a full buffer doubles
      {{200, 256}, {55, 256}},   // still room for the NUL
      {{100, 256}, {100, 256}, {100, 512}},
      {{500, 512}, {2000, 4096}},  // doubled as often as needed
  };
  // The same table runs against memory streams and collecting file streams, so both kinds must
  // grow identically.
  for (int32_t kind : {kStreamMemory, kStreamFile}) {
    for (const std::vector<Step>& steps : cases) {
      SCOPED_TRACE("kind " + std::to_string(kind) + ", first write " +
                   std::to_string(steps[0].count) + ", " + std::to_string(steps.size()) +
                   " writes");
      Guest guest;
      MemStream m = open_mem(guest);
      uint32_t stream =
          kind == kStreamMemory ? m.stream : guest.call("fopen", {guest.str("f"), guest.str("w")});
      ASSERT_NE(stream, 0u);
      std::string expected;
      uint32_t data = 0;
      for (const Step& s : steps) {
        // The fill letter depends on how much is already written. After 200 bytes it is 'a' + 200
        // % 26 = 's', so bytes copied to the wrong place change the compared text.
        std::string piece(s.count, static_cast<char>('a' + expected.size() % 26));
        StreamRecord before = read_stream(guest, stream);
        ASSERT_EQ(guest.call_int("file_write_bytes", {stream, guest.str(piece), s.count}), 0);
        expected += piece;
        StreamRecord r = read_stream(guest, stream);
        EXPECT_EQ(r.capacity, s.capacity);
        EXPECT_EQ(r.length, expected.size());
        // The word before the data holds the capacity asked of the heap. A 256-byte buffer shows
        // 256 here, not its rounded block.
        EXPECT_EQ(guest.read_u32(r.data - 4), s.capacity) << "the size asked of the heap";
        // The write fitted without growth when the old capacity covers the new length plus the
        // NUL. For {200, 256}, {55, 256}: 256 >= 255 + 1, so the buffer must not move. On the
        // first step the capacity is 0 and this check is skipped.
        if (before.capacity >= expected.size() + 1) {
          EXPECT_EQ(r.data, data) << "room: no move";
        }
        data = r.data;
      }
      // Reading one byte past the length checks that the collected text stays NUL-terminated.
      EXPECT_EQ(text_at(guest, data, static_cast<uint32_t>(expected.size() + 1)), expected + '\0');
      EXPECT_TRUE(guest.kernel().traps.empty());
    }
  }
}

TEST(Streams, MemoryStreamPublishesItsBufferAfterEveryWrite) {
  Guest guest;
  MemStream m = open_mem(guest);
  ASSERT_NE(m.stream, 0u);
  StreamRecord expected;
  expected.kind = kStreamMemory;
  expected.out_data = m.buffer_at;
  expected.out_size = m.size_at;
  // A fresh memory stream has no data and no capacity; only its kind and the two caller variables
  // are set.
  EXPECT_EQ(read_stream(guest, m.stream), expected);
  // Both variables held 0xAA bytes before the call, so these zeroes were stored by open_memstream
  // itself.
  EXPECT_EQ(guest.read_u32(m.buffer_at), 0u) << "no buffer until the first byte";
  EXPECT_EQ(guest.read_u32(m.size_at), 0u);

  EXPECT_EQ(guest.call_int("fputs", {guest.str("abc"), m.stream}), 3);
  uint32_t first = guest.read_u32(m.buffer_at);
  // The first write allocates the buffer. The published address then holds "abc" followed by a
  // NUL, and the size variable holds 3.
  EXPECT_EQ(text_at(guest, first, 4), std::string("abc\0", 4));
  EXPECT_EQ(guest.read_u32(m.size_at), 3u);

  // Growth moves the buffer; the new address is published.
  EXPECT_EQ(guest.call_int("fputs", {guest.str(std::string(300, 'x')), m.stream}), 300);
  uint32_t second = guest.read_u32(m.buffer_at);
  // 3 + 300 + 1 = 304 exceeds 256, so the capacity doubles to 512 in a new block at a different
  // address.
  EXPECT_NE(second, first);
  EXPECT_EQ(guest.read_u32(m.size_at), 303u);
  EXPECT_EQ(guest.read_string(second), "abc" + std::string(300, 'x'));

  // After fclose the buffer is the caller's, still as published.
  EXPECT_EQ(guest.call_int("fclose", {m.stream}), 0);
  // fclose neither releases the buffer nor changes either published variable.
  EXPECT_EQ(guest.read_u32(m.buffer_at), second);
  EXPECT_EQ(guest.read_u32(m.size_at), 303u);
  EXPECT_EQ(guest.read_string(second), "abc" + std::string(300, 'x'));
  EXPECT_TRUE(guest.kernel().traps.empty());

  uint32_t var = guest.alloc(4);
  // Either caller variable being null makes open_memstream return a null stream.
  EXPECT_EQ(guest.call("open_memstream", {0, var}), 0u);
  EXPECT_EQ(guest.call("open_memstream", {var, 0}), 0u);
}

// Lengths and capacities near 2^32, set directly in the record: a need
// that wraps, a capacity that cannot double, and a need beyond the largest
// capacity all fail without touching the stream, its buffer or the heap.
TEST(Streams, SizesThatCannotBeMetFailWithTheStreamUnchanged) {
  struct Case {
    uint32_t length, capacity, count;
    // Cases with heap_refuses set must set errno to ENOMEM. The others fail from size arithmetic
    // alone and leave errno at 0.
    bool heap_refuses;  // the size is representable; the heap cannot give it
  };
  // Worked needs. {0, 0, 0xffffffff} needs 0 + 0xffffffff + 1, which wraps to 0. {0, 0,
  // 0x7fffffff} needs 0x80000000, which 256 reaches by doubling, so the heap is asked and refuses.
  // {0x100, 0x200, 0x1000000} needs 0x1000101: doubling 0x200 reaches 0x2000000, beyond the 1 MiB
  // arena.
  const Case cases[] = {
      {0xffffff00, 0xffffffff, 0x100, false},  // length + count + 1 wraps to 1
      {0x10, 0x20, 0xfffffff0, false},         // wraps to 1 as well
      {0, 0, 0xffffffff, false},
      {0x7ffffff0, 0x80000000, 0x20, false},  // 2^31 cannot double
      {0, 0, 0x80000000, false},              // 256 doubled stops at 2^31
      {0, 0, 0x7fffffff, true},               // needs exactly 2^31
      {0x100, 0x200, 0x1000000, true},
  };
  for (int32_t kind : {kStreamMemory, kStreamFile}) {
    for (const Case& c : cases) {
      SCOPED_TRACE("kind " + std::to_string(kind) + ", length " + std::to_string(c.length) +
                   ", capacity " + std::to_string(c.capacity) + ", count " +
                   std::to_string(c.count));
      Fixture f;
      // A buffer is placed only when the record claims a capacity; its text "old" must survive the
      // failed write.
      uint32_t buffer = c.capacity ? f.guest.str("old") : 0;
      StreamRecord r;
      r.kind = kind;
      r.data = buffer;
      r.length = c.length;
      r.capacity = c.capacity;
      if (kind == kStreamMemory) {
        r.out_data = f.guest.alloc(4, 0xAA);
        r.out_size = f.guest.alloc(4, 0xAA);
      }
      uint32_t stream = place_stream(f.guest, r);
      // Only 64 source bytes exist for counts up to 0xfffffff0. The call fails before anything is
      // copied.
      uint32_t bytes = f.guest.alloc(64, 'z');
      EXPECT_EQ(f.guest.call_int("file_write_bytes", {stream, bytes, c.count}), -1);
      EXPECT_EQ(f.record(stream), r);
      // g_heap_used staying 0 shows that no allocation was attempted or kept.
      EXPECT_EQ(f.heap_used(), 0u);
      EXPECT_EQ(f.guest.read_u32(f.errno_at), c.heap_refuses ? kENOMEM : 0u);
      if (buffer) {
        EXPECT_EQ(f.guest.read_string(buffer), "old");
      }
      if (kind == kStreamMemory) {
        EXPECT_EQ(f.guest.read_u32(r.out_data), 0xAAAAAAAAu) << "nothing published";
        EXPECT_EQ(f.guest.read_u32(r.out_size), 0xAAAAAAAAu);
      }
    }
  }
}

TEST(Streams, HeapExhaustionDuringAWriteLeavesTheStreamAsItWas) {
  Fixture f;
  MemStream m = open_mem(f.guest);
  std::string first(200, 'a');
  ASSERT_EQ(f.guest.call_int("fputs", {f.guest.str(first), m.stream}), 200);
  StreamRecord before = f.record(m.stream);
  uint32_t published = f.guest.read_u32(m.buffer_at);

  // The write below needs 200 + 100 + 1 = 301 bytes, more than 256, so the buffer would grow to
  // 512. Its 520-byte block does not fit in 512.
  f.leave_heap(512);  // a 512-byte buffer needs a block of 520
  uint32_t more = f.guest.str(std::string(100, 'b'));
  EXPECT_EQ(f.guest.call_int("fputs", {more, m.stream}), -1);
  // fwrite reports 0 elements where fputs reports -1. Both leave the stream, its buffer and the
  // heap as they were.
  EXPECT_EQ(f.guest.call_int("fwrite", {more, 1, 100, m.stream}), 0);
  EXPECT_EQ(f.record(m.stream), before);
  EXPECT_EQ(f.guest.read_u32(m.buffer_at), published);
  EXPECT_EQ(f.guest.read_u32(m.size_at), 200u);
  EXPECT_EQ(f.guest.read_string(before.data), first);
  EXPECT_EQ(f.guest.read_u32(f.errno_at), kENOMEM);
  // Nothing was taken from the 512 bytes left.
  EXPECT_EQ(f.heap_used(), kHeapSize - 512);

  // With room for the first buffer only, 56 more bytes still fit in it.
  EXPECT_EQ(f.guest.call_int("fwrite", {more, 1, 55, m.stream}), 55);
  EXPECT_EQ(f.record(m.stream).capacity, 256u);

  // A stream that has no buffer yet keeps none.
  f.leave_heap(256);  // the first buffer needs a block of 264
  // The record's 48-byte block fits in 256, so the stream opens; only its first buffer cannot be
  // allocated.
  MemStream fresh = open_mem(f.guest);
  ASSERT_NE(fresh.stream, 0u);
  EXPECT_EQ(f.guest.call_int("fputc", {'x', fresh.stream}), -1);
  EXPECT_EQ(f.record(fresh.stream).data, 0u);
  EXPECT_EQ(f.record(fresh.stream).capacity, 0u);
  EXPECT_EQ(f.guest.read_u32(fresh.buffer_at), 0u);

  f.leave_heap(0);
  // With no room even for the record, open_memstream returns null.
  EXPECT_EQ(open_mem(f.guest).stream, 0u);
  EXPECT_TRUE(f.guest.kernel().traps.empty());
}

// ---- opening and closing ----

// "-" and null name the standard stream that the pointer variable holds at
// the time of the call; only the mode's first character counts.
TEST(Streams, FopenChoosesByTheModesFirstCharacter) {
  // kIn and kOut stand for whatever stdin and stdout hold at the time of the call; kNull means
  // fopen must return 0.
  enum Expect { kIn, kOut, kNull };
  struct Case {
    const char* path;
    const char* mode;
    Expect expect;
  };
  // Only "r…" and "w…" modes with "-" or null reach a standard stream. Mode "a", an empty mode and
  // a null mode give null. "x" with such a mode is refused before any open call.
  const Case cases[] = {
      {nullptr, "r", kIn},   {"-", "r", kIn},       {nullptr, "rb", kIn},      {"-", "r+", kIn},
      {nullptr, "w", kOut},  {"-", "wb", kOut},     {"-", "w+", kOut},         {"-", "a", kNull},
      {nullptr, "a", kNull}, {"-", "", kNull},      {"-", nullptr, kNull},     {"x", "a", kNull},
      {"x", "", kNull},      {"x", nullptr, kNull}, {nullptr, nullptr, kNull},
  };
  Fixture f;
  // stdin and stdout are repointed to fresh records. A match with in or out then proves the
  // variables are read at the call, not the static records.
  uint32_t in = place_stream(f.guest, {});
  uint32_t out = place_stream(f.guest, {});
  f.guest.write_u32(f.stdin_at, in);
  f.guest.write_u32(f.stdout_at, out);
  auto expected = [&](Expect e) { return e == kIn ? in : e == kOut ? out : 0u; };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path ? c.path : "(null)") + " " + (c.mode ? c.mode : "(null)"));
    uint32_t path = c.path ? f.guest.str(c.path) : 0;
    uint32_t mode = c.mode ? f.guest.str(c.mode) : 0;
    EXPECT_EQ(f.guest.call("fopen", {path, mode}), expected(c.expect));
  }
  EXPECT_TRUE(f.guest.kernel().traps.empty());
  EXPECT_EQ(f.heap_used(), 0u);
}

TEST(Streams, FopenForReadingOpensTheFile) {
  {
    Fixture f;
    // The scripted open result, 7, becomes the record's descriptor.
    f.guest.kernel().result(KIV_CALL_OPEN, 7);
    uint32_t s = f.guest.call("fopen", {f.guest.str("data.txt"), f.guest.str("rb")});
    ASSERT_NE(s, 0u);
    StreamRecord expected;
    expected.kind = kStreamFd;
    expected.fd = 7;
    EXPECT_EQ(f.record(s), expected);
    ASSERT_EQ(f.guest.kernel().traps.size(), 1u);
    EXPECT_EQ(f.guest.kernel().traps[0].eax, u(KIV_CALL_OPEN));
    EXPECT_EQ(f.guest.kernel().traps[0].path, "data.txt");
    // ecx carries the open flags; a read-mode fopen passes 0.
    EXPECT_EQ(f.guest.kernel().traps[0].ecx, 0u) << "read-only";
  }
  {
    Fixture f;
    f.guest.kernel().result(KIV_CALL_OPEN, -2);
    EXPECT_EQ(f.guest.call("fopen", {f.guest.str("missing"), f.guest.str("r")}), 0u);
    EXPECT_EQ(f.guest.kernel().traps.size(), 1u);
    // A failed open allocates no record.
    EXPECT_EQ(f.heap_used(), 0u);
  }
  {
    // No room for the record: the descriptor is closed again.
    Fixture f;
    f.guest.kernel().result(KIV_CALL_OPEN, 7);
    // 40 bytes are less than the record's 48-byte block, so the open succeeds but fopen must close
    // descriptor 7 again and return null.
    f.leave_heap(40);
    EXPECT_EQ(f.guest.call("fopen", {f.guest.str("data.txt"), f.guest.str("r")}), 0u);
    ASSERT_EQ(f.guest.kernel().traps.size(), 2u);
    EXPECT_EQ(f.guest.kernel().traps[1].eax, u(KIV_CALL_CLOSE));
    EXPECT_EQ(f.guest.kernel().traps[1].ebx, 7u);
  }
}

TEST(Streams, FopenForWritingCollectsAndFcloseWritesTheFileOnce) {
  Fixture f;
  uint32_t name = f.guest.str("out.txt");
  uint32_t s = f.guest.call("fopen", {name, f.guest.str("w")});
  ASSERT_NE(s, 0u);
  StreamRecord r = f.record(s);
  EXPECT_EQ(r.kind, kStreamFile);
  EXPECT_NE(r.path, name) << "the stream keeps its own copy of the path";
  EXPECT_EQ(f.guest.read_string(r.path), "out.txt");
  EXPECT_EQ(r.data, 0u);
  // The caller's path now starts with 'X'. writefile still receiving "out.txt" at fclose shows the
  // copy is used.
  f.guest.write(name, std::vector<uint8_t>{'X'});  // the caller's string may change

  EXPECT_EQ(f.guest.call_int("fputs", {f.guest.str("abc"), s}), 3);
  // Two elements of 2 bytes take "defg" and return 2. The collected text becomes "abcdefg", 7
  // bytes, which appears as writefile's edx.
  EXPECT_EQ(f.guest.call_int("fwrite", {f.guest.str("defg"), 2, 2, s}), 2);
  EXPECT_TRUE(f.guest.kernel().traps.empty()) << "nothing reaches the kernel before fclose";

  EXPECT_EQ(f.guest.call_int("fclose", {s}), 0);
  ASSERT_EQ(f.guest.kernel().traps.size(), 1u);
  const Trap& t = f.guest.kernel().traps[0];
  EXPECT_EQ(t.eax, u(KIV_CALL_WRITEFILE));
  EXPECT_EQ(t.path, "out.txt");
  EXPECT_EQ(std::string(t.data.begin(), t.data.end()), "abcdefg");
  EXPECT_EQ(t.edx, 7u);
}

TEST(Streams, FcloseOfAFileNeverWrittenWritesAnEmptyFile) {
  struct Case {
    int32_t kernel;
    int32_t result;
  };
  // Any non-negative writefile result, 0 or 5, makes fclose return 0; a negative one gives -1.
  for (Case c : {Case{0, 0}, Case{5, 0}, Case{-3, -1}}) {
    SCOPED_TRACE("writefile gives " + std::to_string(c.kernel));
    Guest guest;
    guest.kernel().result(KIV_CALL_WRITEFILE, c.kernel);
    uint32_t s = guest.call("fopen", {guest.str("empty"), guest.str("wb")});
    EXPECT_EQ(guest.call_int("fclose", {s}), c.result);
    ASSERT_EQ(guest.kernel().traps.size(), 1u);
    const Trap& t = guest.kernel().traps[0];
    EXPECT_EQ(t.path, "empty");
    EXPECT_NE(t.ecx, 0u) << "an empty byte string, not null, which writefile refuses";
    EXPECT_EQ(t.edx, 0u);
  }
}

TEST(Streams, FopenForWritingWithoutHeap) {
  // 48 is block(44), so the record fits exactly. The 8-byte copy of "out.txt" needs a 16-byte
  // block and fails, and no kernel call is made.
  for (uint32_t room : {0u, 48u}) {  // nothing; the record but not the path copy
    SCOPED_TRACE(room);
    Fixture f;
    f.leave_heap(room);
    EXPECT_EQ(f.guest.call("fopen", {f.guest.str("out.txt"), f.guest.str("w")}), 0u);
    EXPECT_TRUE(f.guest.kernel().traps.empty());
  }
}

TEST(Streams, FcloseResultsByKindOfStream) {
  struct Case {
    const char* what;
    StreamRecord record;
    int32_t close_result;  // scripted for close
    int32_t result;
    // -1 means fclose must make no kernel call at all.
    int32_t closed_fd;  // -1: no kernel call
  };
  auto rec = [](int32_t kind, int32_t fd) {
    StreamRecord r;
    r.kind = kind;
    r.fd = fd;
    return r;
  };
  // A failing close passes the kernel's -9 through as fclose's result. Descriptors 0 and 2 are
  // never closed. A collecting file without a path gives -1 without calling writefile.
  const Case cases[] = {
      {"file descriptor", rec(kStreamFd, 9), 0, 0, 9},
      {"failing close", rec(kStreamFd, 9), -9, -9, 9},
      {"descriptor 0", rec(kStreamFd, 0), 0, 0, -1},
      {"descriptor 2", rec(kStreamFd, 2), 0, 0, -1},
      {"collected file without a path", rec(kStreamFile, 0), 0, -1, -1},
      {"memory stream", rec(kStreamMemory, 0), 0, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Guest guest;
    guest.kernel().result(KIV_CALL_CLOSE, c.close_result);
    EXPECT_EQ(guest.call_int("fclose", {place_stream(guest, c.record)}), c.result);
    if (c.closed_fd < 0) {
      EXPECT_TRUE(guest.kernel().traps.empty());
    } else {
      ASSERT_EQ(guest.kernel().traps.size(), 1u);
      EXPECT_EQ(guest.kernel().traps[0].eax, u(KIV_CALL_CLOSE));
      EXPECT_EQ(guest.kernel().traps[0].ebx, u(c.closed_fd));
    }
  }
}

TEST(Streams, FcloseLeavesTheCurrentStandardStreamsAlone) {
  Fixture f;
  // A null stream is refused with -1.
  EXPECT_EQ(f.guest.call_int("fclose", {0}), -1);
  for (const char* name : {"stdin", "stdout", "stderr"}) {
    SCOPED_TRACE(name);
    uint32_t stream = f.guest.read_u32(f.guest.symbol(name));
    StreamRecord before = f.record(stream);
    // Closing a current standard stream returns 0 and leaves its record unchanged. puts afterwards
    // still writes through stdout.
    EXPECT_EQ(f.guest.call_int("fclose", {stream}), 0);
    EXPECT_EQ(f.record(stream), before);
  }
  EXPECT_TRUE(f.guest.kernel().traps.empty());
  EXPECT_EQ(f.guest.call_int("puts", {f.guest.str("still here")}), 0);
  EXPECT_EQ(f.guest.kernel().written, "still here\n");

  // A record that is no longer current is closed like any stream, but its
  // descriptor, 1, stays open.
  uint32_t g_stdout = f.std_out();
  f.guest.write_u32(f.stdout_at, place_stream(f.guest, {}));
  // Earlier traps are cleared so that only this fclose's kernel calls are counted.
  f.guest.kernel().traps.clear();
  EXPECT_EQ(f.guest.call_int("fclose", {g_stdout}), 0);
  EXPECT_TRUE(f.guest.kernel().traps.empty());
}

// ---- reading ----

TEST(Streams, FreadCountsWholeElements) {
  struct Case {
    const char* what;
    std::string input;
    // When non-empty, these results answer the read instead of the served input.
    std::vector<int32_t> kernel;  // scripted read results instead of input
    uint32_t size, count, result;
    // advance is the expected growth of position in bytes; eof is the expected end-of-file
    // indicator.
    int32_t advance, eof;
  };
  // Worked case "partial element": 10 bytes arrive for 3 × 4 asked. The result is 10 / 3 = 3 whole
  // elements, the position still advances by all 10 bytes, and the short read sets eof.
  const Case cases[] = {
      {"partial element", "0123456789", {}, 3, 4, 3, 10, 1},
      {"all of it", "0123456789ab", {}, 3, 4, 4, 12, 0},
      {"bytes", "xyz", {}, 1, 5, 3, 3, 1},
      {"end of input", "", {}, 3, 4, 0, 0, 1},
      {"failed read", "", {-5}, 3, 4, 0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Guest guest;
    guest.kernel().serve_input(c.input);
    guest.kernel().results(KIV_CALL_READ, c.kernel);
    StreamRecord r;
    r.kind = kStreamFd;
    r.fd = 6;
    r.position = 100;
    uint32_t stream = place_stream(guest, r);
    uint32_t buffer = guest.alloc(16, 0xAA);
    EXPECT_EQ(guest.call("fread", {buffer, c.size, c.count, stream}), c.result);
    // The request is read in one kernel call of size × count bytes, never element by element.
    ASSERT_EQ(guest.kernel().traps.size(), 1u) << "one read for the whole request";
    EXPECT_EQ(guest.kernel().traps[0].ebx, 6u);
    EXPECT_EQ(guest.kernel().traps[0].edx, c.size * c.count);
    r.position += c.advance;
    r.eof = c.eof;
    EXPECT_EQ(read_stream(guest, stream), r);
    // The buffer holds every byte received, the partial element's included.
    EXPECT_EQ(text_at(guest, buffer, static_cast<uint32_t>(c.input.size())), c.input);
  }
}

TEST(Streams, FreadRefusesWithoutReading) {
  Guest guest;
  StreamRecord r;
  r.kind = kStreamFd;
  r.fd = 6;
  uint32_t stream = place_stream(guest, r);
  StreamRecord mem;
  mem.kind = kStreamMemory;
  uint32_t memory = place_stream(guest, mem);
  uint32_t buffer = guest.alloc(16);
  // 0x10000 × 0x10000 = 2^32 wraps to 0 in 32 bits and must be refused. A memory stream cannot be
  // read at all.
  const std::vector<uint32_t> refused[] = {
      {buffer, 0, 4, stream}, {buffer, 4, 0, stream},
      {0, 1, 4, stream},      {buffer, 1, 4, 0},
      {buffer, 1, 4, memory}, {buffer, 0x10000, 0x10000, stream},  // 2^32 bytes
  };
  for (const std::vector<uint32_t>& args : refused) {
    // call_raw exposes how the call stopped, so a fault on a null argument fails the ASSERT with
    // the fault report.
    CallOutcome out = guest.call_raw(guest.symbol("fread"), args);
    ASSERT_EQ(out.reason, kiv::StopReason::kReturned) << guest.fault_report();
    EXPECT_EQ(out.regs.eax, 0u);
  }
  EXPECT_TRUE(guest.kernel().traps.empty());
  EXPECT_EQ(read_stream(guest, stream), r);
}

// Every call asks the kernel, even after the end of input.
TEST(Streams, FgetcReadsOneBytePerCall) {
  Fixture f;
  // Byte 0xff must come back as 255, distinct from the -1 end marker.
  f.guest.kernel().serve_input("a\xff");
  uint32_t in = f.std_in();
  EXPECT_EQ(f.guest.call_int("getchar"), 'a');
  EXPECT_EQ(f.guest.call_int("fgetc", {in}), 0xff) << "a byte, not EOF";
  EXPECT_EQ(f.guest.call_int("getchar"), -1);
  EXPECT_EQ(f.record(in).eof, 1);
  // The call at end of input does not advance the position, so it stays at 2 bytes.
  EXPECT_EQ(f.record(in).position, 2);
  f.guest.kernel().serve_input("z");
  EXPECT_EQ(f.guest.call_int("getchar"), 'z');
  EXPECT_EQ(f.record(in).position, 3);
  EXPECT_EQ(f.record(in).eof, 1) << "only fseek and rewind clear it";
  f.guest.kernel().result(KIV_CALL_READ, -4);
  EXPECT_EQ(f.guest.call_int("getchar"), -1);
  // A failed read returns -1 and leaves the position at 3.
  EXPECT_EQ(f.record(in).position, 3);
  // Five reads: 'a', 0xff, end of input, 'z' and the failed one. Each asks for 1 byte from
  // descriptor 0.
  ASSERT_EQ(f.guest.kernel().traps.size(), 5u);
  for (const Trap& t : f.guest.kernel().traps) {
    EXPECT_EQ(t.eax, u(KIV_CALL_READ));
    EXPECT_EQ(t.ebx, 0u);
    EXPECT_EQ(t.edx, 1u);
  }

  // Streams that cannot be read are left alone.
  f.guest.kernel().traps.clear();
  MemStream m = open_mem(f.guest);
  StreamRecord before = f.record(m.stream);
  EXPECT_EQ(f.guest.call_int("fgetc", {m.stream}), -1);
  // A null stream and a memory stream both give -1 without a kernel call.
  EXPECT_EQ(f.guest.call_int("fgetc", {0}), -1);
  EXPECT_EQ(f.record(m.stream), before);
  EXPECT_TRUE(f.guest.kernel().traps.empty());
}

// ---- writing through the entries ----

TEST(Streams, CharacterTextAndBlockOutput) {
  // An argument: a number, a string placed in guest memory, or the current
  // value of a standard pointer variable.
  struct Arg {
    // When building slots, text takes precedence over variable, and variable over value.
    uint32_t value = 0;
    const char* text = nullptr;
    const char* variable = nullptr;
  };
  auto N = [](int v) { return Arg{u(v), nullptr, nullptr}; };
  auto S = [](const char* t) { return Arg{0, t, nullptr}; };
  auto V = [](const char* name) { return Arg{0, nullptr, name}; };
  struct Case {
    const char* function;
    std::vector<Arg> args;
    std::vector<int32_t> kernel;  // write results
    int32_t result;
    std::vector<std::string> writes;
  };
  // fputc of 0x141 writes the byte 'A' but returns the full argument. In fwrite with {4, 0}, 4 of
  // 6 bytes go out and "ef" then takes nothing, so the result is 0 elements, not the 2 complete
  // ones. The 0x10000 × 0x10000 count wraps and writes nothing.
  const Case cases[] = {
      {"fputc", {N(0x141), V("stdout")}, {}, 0x141, {"A"}},
      {"fputc", {N('x'), V("stdin")}, {}, -1, {}},
      {"fputc", {N('x'), N(0)}, {}, -1, {}},
      {"fputc", {N('x'), V("stdout")}, {0}, -1, {"x"}},
      {"putchar", {N('\n')}, {}, '\n', {"\n"}},
      {"fputs", {S("hey"), V("stdout")}, {}, 3, {"hey"}},
      {"fputs", {S(""), V("stdout")}, {}, 0, {}},
      {"fputs", {N(0), V("stdout")}, {}, -1, {}},
      {"fputs", {S("hey"), V("stdin")}, {}, -1, {}},
      {"puts", {S("hi")}, {}, 0, {"hi", "\n"}},
      {"puts", {S("")}, {}, 0, {"\n"}},
      {"puts", {N(0)}, {}, -1, {}},
      {"puts", {S("hi")}, {2, 0}, -1, {"hi", "\n"}},  // the text stays written
      {"puts", {S("hi")}, {-1}, -1, {"hi"}},
      {"fwrite", {S("abcdef"), N(2), N(3), V("stdout")}, {}, 3, {"abcdef"}},
      {"fwrite", {S("abcdef"), N(2), N(3), V("stdout")}, {4, 0}, 0, {"abcdef", "ef"}},
      {"fwrite", {S("abcdef"), N(2), N(3), V("stdin")}, {}, 0, {}},
      {"fwrite", {S("abcdef"), N(0), N(3), V("stdout")}, {}, 0, {}},
      {"fwrite", {S("abcdef"), N(0x10000), N(0x10000), V("stdout")}, {}, 0, {}},
      {"fwrite", {N(0), N(1), N(3), V("stdout")}, {}, 0, {}},
  };
  for (const Case& c : cases) {
    // The case's index in the table, taken from its address.
    SCOPED_TRACE(std::string(c.function) + ", case " + std::to_string(&c - cases));
    Guest guest;
    guest.kernel().results(KIV_CALL_WRITE, c.kernel);
    std::vector<uint32_t> slots;
    for (const Arg& a : c.args)
      slots.push_back(a.text       ? guest.str(a.text)
                      : a.variable ? guest.read_u32(guest.symbol(a.variable))
                                   : a.value);
    CallOutcome out = guest.call_raw(guest.symbol(c.function), slots);
    ASSERT_EQ(out.reason, kiv::StopReason::kReturned) << guest.fault_report();
    EXPECT_EQ(static_cast<int32_t>(out.regs.eax), c.result);
    EXPECT_EQ(writes(guest.kernel()), c.writes);
    EXPECT_EQ(guest.kernel().traps.size(), c.writes.size());
  }
}

// Programs may point the standard variables elsewhere, null included.
TEST(Streams, StandardPointerVariablesAreReadAtEveryCall) {
  Fixture f;
  f.guest.write_u32(f.stdout_at, 0);
  f.guest.write_u32(f.stdin_at, 0);
  EXPECT_EQ(f.guest.call_int("putchar", {'x'}), -1);
  EXPECT_EQ(f.guest.call_int("puts", {f.guest.str("hi")}), -1);
  // Even an empty string fails, so the null-stream check does not depend on the text's length.
  EXPECT_EQ(f.guest.call_int("puts", {f.guest.str("")}), -1);
  EXPECT_EQ(f.guest.call_int("printf", {f.guest.str("x")}), -1);
  EXPECT_EQ(f.guest.call_int("getchar"), -1);
  // With both variables null, "-"-less null paths have no stream to return, so fopen gives 0 for
  // both modes.
  EXPECT_EQ(f.guest.call("fopen", {0, f.guest.str("r")}), 0u);
  EXPECT_EQ(f.guest.call("fopen", {0, f.guest.str("w")}), 0u);
  EXPECT_TRUE(f.guest.kernel().traps.empty());

  MemStream m = open_mem(f.guest);
  f.guest.write_u32(f.stdout_at, m.stream);
  // With stdout pointing at a memory stream, puts and putchar collect there, giving "hi\n!", and
  // reach no kernel.
  EXPECT_EQ(f.guest.call_int("puts", {f.guest.str("hi")}), 0);
  EXPECT_EQ(f.guest.call_int("putchar", {'!'}), '!');
  EXPECT_EQ(f.guest.read_string(f.guest.read_u32(m.buffer_at)), "hi\n!");

  StreamRecord r;
  r.kind = kStreamFd;
  r.fd = 4;
  uint32_t file = place_stream(f.guest, r);
  f.guest.write_u32(f.stdin_at, file);
  f.guest.kernel().serve_input("q");
  // getchar follows stdin to descriptor 4, reads one byte and advances that record's position to
  // 1.
  EXPECT_EQ(f.guest.call_int("getchar"), 'q');
  ASSERT_EQ(f.guest.kernel().traps.size(), 1u);
  EXPECT_EQ(f.guest.kernel().traps[0].ebx, 4u);
  EXPECT_EQ(f.record(file).position, 1);
}

// ---- positions and indicators ----

TEST(Streams, SeekingAFileOpenedForReading) {
  Guest guest;
  StreamRecord r;
  r.kind = kStreamFd;
  r.fd = 5;
  r.position = 9;
  r.eof = 1;
  r.error = 1;
  uint32_t s = place_stream(guest, r);
  ScriptedKernel& k = guest.kernel();

  k.results(KIV_CALL_LSEEK, {5});
  EXPECT_EQ(guest.call_int("fseek", {s, 5, 0}), 0);
  ASSERT_EQ(k.traps.size(), 1u);
  EXPECT_EQ(k.traps[0].eax, u(KIV_CALL_LSEEK));
  // ebx is the descriptor, ecx the offset and edx the whence value.
  EXPECT_EQ(k.traps[0].ebx, 5u);
  EXPECT_EQ(k.traps[0].ecx, 5u);
  EXPECT_EQ(k.traps[0].edx, 0u);
  r.position = 5;
  r.eof = 0;  // the error indicator stays
  EXPECT_EQ(read_stream(guest, s), r);
  EXPECT_EQ(guest.call_int("ftell", {s}), 5);
  EXPECT_EQ(k.traps.size(), 1u) << "ftell does not ask the kernel";

  // The kernel's answer, not the offset, becomes the position.
  k.results(KIV_CALL_LSEEK, {1234});
  // u(-3) passes the offset as 0xfffffffd; whence 2 goes through unchanged.
  EXPECT_EQ(guest.call_int("fseek", {s, u(-3), 2}), 0);
  EXPECT_EQ(k.traps.back().ecx, u(-3));
  EXPECT_EQ(k.traps.back().edx, 2u);
  EXPECT_EQ(guest.call_int("ftell", {s}), 1234);

  r = read_stream(guest, s);
  r.eof = 1;
  write_stream(guest, s, r);
  k.results(KIV_CALL_LSEEK, {-22});
  EXPECT_EQ(guest.call_int("fseek", {s, 1, 0}), -1);
  // eof was set just before the failing lseek, so the comparison shows the indicator is not
  // cleared either.
  EXPECT_EQ(read_stream(guest, s), r) << "a failed seek changes nothing";

  k.results(KIV_CALL_LSEEK, {0});
  guest.call("rewind", {s});
  // rewind asks for offset 0 from whence 0. On success the position becomes 0 and both indicators
  // clear.
  EXPECT_EQ(k.traps.back().ecx, 0u);
  EXPECT_EQ(k.traps.back().edx, 0u);
  r.position = 0;
  r.eof = 0;
  r.error = 0;
  EXPECT_EQ(read_stream(guest, s), r);

  // This time the lseek under rewind fails with -9.
  r.position = 77;
  r.eof = 1;
  r.error = 1;
  write_stream(guest, s, r);
  k.results(KIV_CALL_LSEEK, {-9});
  guest.call("rewind", {s});
  r.eof = 0;
  r.error = 0;
  EXPECT_EQ(read_stream(guest, s), r) << "the position stays, the indicators clear";
}

// The standard descriptors, memory streams and collected files have no
// position; rewind still clears their indicators.
TEST(Streams, StreamsWithoutAPosition) {
  struct Case {
    const char* what;
    int32_t kind, fd;
  };
  // The fd field is set for memory and collected streams too. Only descriptor streams whose
  // descriptor is not 0 or 2 reach lseek.
  const Case cases[] = {{"descriptor 0", kStreamFd, 0},
                        {"descriptor 2", kStreamFd, 2},
                        {"memory", kStreamMemory, 9},
                        {"collected file", kStreamFile, 9}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Guest guest;
    StreamRecord r;
    r.kind = c.kind;
    r.fd = c.fd;
    r.position = 3;
    r.eof = 1;
    r.error = 1;
    uint32_t s = place_stream(guest, r);
    EXPECT_EQ(guest.call_int("fseek", {s, 0, 0}), -1);
    EXPECT_EQ(guest.call_int("ftell", {s}), -1);
    // feof and ferror return the stored indicators, here 1.
    EXPECT_EQ(guest.call_int("feof", {s}), 1);
    EXPECT_EQ(guest.call_int("ferror", {s}), 1);
    EXPECT_EQ(read_stream(guest, s), r);
    guest.call("rewind", {s});
    r.eof = 0;
    r.error = 0;
    EXPECT_EQ(read_stream(guest, s), r);
    EXPECT_EQ(guest.call_int("feof", {s}), 0);
    EXPECT_EQ(guest.call_int("ferror", {s}), 0);
    EXPECT_TRUE(guest.kernel().traps.empty());
  }
  Guest guest;
  EXPECT_EQ(guest.call_int("fseek", {0, 0, 0}), -1);
  EXPECT_EQ(guest.call_int("ftell", {0}), -1);
  // For a null stream, feof and ferror both report 1, while fseek and ftell give -1.
  EXPECT_EQ(guest.call_int("feof", {0}), 1);
  EXPECT_EQ(guest.call_int("ferror", {0}), 1);
  guest.call("rewind", {0});  // address 0 is unmapped: a store would fault
  EXPECT_TRUE(guest.kernel().traps.empty());
}

}  // namespace
}  // namespace kivtest
