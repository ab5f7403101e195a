// Fault injection in the streams, systematically: every kernel result that
// the streams can see fail (write taking nothing or failing part-way, read,
// open, writefile, lseek, close), and the heap running out at every
// allocation of a stream's life (fopen's record and path copy, each buffer
// growth, open_memstream's record). Each failure must give the documented
// result, keep the bytes already written, leave the stream record as it
// was where nothing may change, and leave nothing behind for the next call.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "guest.h"
#include "guest_args.h"
#include "kiv/calls.h"
#include "stream_record.h"

namespace kivtest {
namespace {

constexpr uint32_t kHeapSize = 0x100000;
constexpr uint32_t kENOMEM = 12;
constexpr uint32_t kRecordSize = 44;
// Failing kernel results: nothing taken, and errors the host can report.
constexpr int32_t kFailures[] = {0, -1, -5, -9, -28};

// The heap's block for a request of n bytes: a 4-byte header, rounded to 8.
uint32_t block(uint32_t n) {
  return (n + 11) & ~7u;
}

// A guest reused across many cases: each starts with a clean kernel script
// and with errno cleared, and leaves exactly `room` bytes of the heap.
struct Faults {
  Guest guest;
  const uint32_t heap_used_at = guest.symbol("g_heap_used");
  const uint32_t errno_at = guest.symbol("errno");

  void start(uint32_t room = kHeapSize / 2) {
    guest.kernel() = ScriptedKernel();
    guest.write_u32(errno_at, 0);
    guest.write_u32(heap_used_at, kHeapSize - room);
  }
  uint32_t room() { return kHeapSize - guest.read_u32(heap_used_at); }
  uint32_t error() { return guest.read_u32(errno_at); }
  StreamRecord record(uint32_t addr) { return read_stream(guest, addr); }
  const std::vector<Trap>& traps() { return guest.kernel().traps; }
};

// What the kernel took from a sequence of write calls: each positive
// result takes that many bytes of the call's data.
std::string taken(const std::vector<Trap>& traps, const std::vector<int32_t>& results) {
  std::string out;
  size_t i = 0;
  for (const Trap& t : traps) {
    if (t.eax != KIV_CALL_WRITE) continue;
    int32_t r = i < results.size() ? results[i] : static_cast<int32_t>(t.edx);
    ++i;
    if (r > 0) out.append(t.data.begin(), t.data.begin() + std::min<size_t>(r, t.data.size()));
  }
  return out;
}

// ---- descriptor output ----

// Each way of writing to standard output, with the bytes it sends.
struct Writer {
  const char* what;
  std::string bytes;
  int32_t ok;  // the result when everything is written
  std::function<int32_t(Guest&)> call;
};

std::vector<Writer> writers() {
  auto out = [](Guest& g) { return g.read_u32(g.symbol("stdout")); };
  return {
      {"fputs", "hello, world", 12,
       [=](Guest& g) {
         return g.call_int("fputs", {g.str("hello, world"), out(g)});
       }},
      {"fwrite", "0123456789ab", 4,
       [=](Guest& g) {
         return g.call_int("fwrite", {g.str("0123456789ab"), 3, 4, out(g)});
       }},
      {"fputc", "Q", 'Q',
       [=](Guest& g) {
         return g.call_int("fputc", {'Q', out(g)});
       }},
      {"puts", "text\n", 0, [](Guest& g) { return g.call_int("puts", {g.str("text")}); }},
      {"vfprintf", "a=42 [xyz]", 10,
       [=](Guest& g) {
         uint32_t args = va_list_of(g, {42, g.str("xyz")});
         return g.call_int("vfprintf", {out(g), g.str("a=%d [%s]"), args});
       }},
  };
}

// Every write call of every writer answered with a failure, after the
// kernel took a prefix in pieces: the call fails, exactly the bytes taken
// went out, and the next call writes everything again.
TEST(StreamFaults, DescriptorWriteFailingAtEveryCallKeepsWhatWentOut) {
  Faults f;
  int cases = 0;
  for (const Writer& w : writers()) {
    // The piece sizes the kernel takes before it fails: none, one byte at a
    // time, or a few bytes at a time.
    for (int32_t piece : {1, 3}) {
      const size_t calls_to_finish = (w.bytes.size() + piece - 1) / piece;
      for (size_t fail_at = 0; fail_at < calls_to_finish + 1; ++fail_at) {
        for (int32_t failure : kFailures) {
          SCOPED_TRACE(std::string(w.what) + ": pieces of " + std::to_string(piece) + ", failure " +
                       std::to_string(failure) + " at write " + std::to_string(fail_at));
          f.start();
          std::vector<int32_t> results(fail_at, piece);
          results.push_back(failure);
          f.guest.kernel().results(KIV_CALL_WRITE, results);
          int32_t got = w.call(f.guest);
          std::string sent = taken(f.traps(), results);
          ++cases;
          // vfprintf writes piece by piece, so a write call may hold less
          // than a piece; all that matters is what was taken.
          if (sent.size() == w.bytes.size()) {
            EXPECT_EQ(got, w.ok);
          } else {
            EXPECT_EQ(got, std::string(w.what) == "fwrite" ? 0 : -1);
          }
          EXPECT_EQ(sent, w.bytes.substr(0, sent.size()));
          for (const Trap& t : f.traps()) EXPECT_EQ(t.eax, u(KIV_CALL_WRITE));
          EXPECT_EQ(f.error(), 0u) << "no stream operation sets errno";

          f.start();
          EXPECT_EQ(w.call(f.guest), w.ok) << "the next call";
          EXPECT_EQ(f.guest.kernel().written, w.bytes);
        }
      }
    }
  }
  std::printf("[ faults   ] descriptor writes: %d cases\n", cases);
}

// ---- reading, opening, seeking, closing ----

TEST(StreamFaults, ReadFailuresSetEndOfFileAndTheNextReadStillCounts) {
  Faults f;
  f.start();
  f.guest.kernel().result(KIV_CALL_OPEN, 7);
  const uint32_t s = f.guest.call("fopen", {f.guest.str("in"), f.guest.str("r")});
  ASSERT_NE(s, 0u);
  const uint32_t buffer = f.guest.alloc(16, 0xEE);
  int cases = 0;
  for (int32_t failure : kFailures) {
    for (const char* function : {"fread", "fgetc"}) {
      SCOPED_TRACE(std::string(function) + " with read giving " + std::to_string(failure));
      StreamRecord before = f.record(s);
      before.eof = 0;
      write_stream(f.guest, s, before);
      f.guest.kernel().results(KIV_CALL_READ, {failure});
      int32_t got = std::string(function) == "fread" ? f.guest.call_int("fread", {buffer, 2, 4, s})
                                                     : f.guest.call_int("fgetc", {s});
      EXPECT_EQ(got, std::string(function) == "fread" ? 0 : -1);
      StreamRecord after = before;
      after.eof = 1;
      EXPECT_EQ(f.record(s), after) << "only eof changes";
      EXPECT_EQ(f.guest.read(buffer, 16), std::vector<uint8_t>(16, 0xEE));
      ++cases;

      f.guest.kernel().serve_input("xyz");
      EXPECT_EQ(f.guest.call_int("fgetc", {s}), 'x') << "the next read";
      EXPECT_EQ(f.record(s).position, before.position + 1);
    }
  }
  std::printf("[ faults   ] reads: %d cases\n", cases);
}

TEST(StreamFaults, OpenFailuresGiveNullAndLeaveNothingBehind) {
  Faults f;
  for (int32_t failure : {-1, -2, -13, -20, -21, -24, -36}) {
    SCOPED_TRACE("open gives " + std::to_string(failure));
    f.start();
    uint32_t room = f.room();
    f.guest.kernel().result(KIV_CALL_OPEN, failure);
    EXPECT_EQ(f.guest.call("fopen", {f.guest.str("in"), f.guest.str("rb")}), 0u);
    EXPECT_EQ(f.traps().size(), 1u) << "no close, nothing else";
    EXPECT_EQ(f.room(), room) << "no record";
    EXPECT_EQ(f.error(), 0u);
  }
}

TEST(StreamFaults, WritefileFailureInFcloseGivesMinusOneAndReleasesTheStream) {
  Faults f;
  for (int32_t failure : {-1, -2, -5, -13, -21, -28, -36}) {
    SCOPED_TRACE("writefile gives " + std::to_string(failure));
    f.start();
    uint32_t s = f.guest.call("fopen", {f.guest.str("out"), f.guest.str("w")});
    ASSERT_NE(s, 0u);
    ASSERT_EQ(f.guest.call_int("fputs", {f.guest.str("contents"), s}), 8);
    f.guest.kernel().result(KIV_CALL_WRITEFILE, failure);
    EXPECT_EQ(f.guest.call_int("fclose", {s}), -1);
    ASSERT_EQ(f.traps().size(), 1u);
    EXPECT_EQ(f.traps()[0].eax, u(KIV_CALL_WRITEFILE));
    EXPECT_EQ(std::string(f.traps()[0].data.begin(), f.traps()[0].data.end()), "contents");

    // A new stream starts empty: nothing of the failed one carries over.
    f.start();
    uint32_t again = f.guest.call("fopen", {f.guest.str("out"), f.guest.str("w")});
    ASSERT_EQ(f.guest.call_int("fputs", {f.guest.str("new"), again}), 3);
    EXPECT_EQ(f.guest.call_int("fclose", {again}), 0);
    ASSERT_EQ(f.traps().size(), 1u);
    EXPECT_EQ(std::string(f.traps()[0].data.begin(), f.traps()[0].data.end()), "new");
  }
}

TEST(StreamFaults, LseekAndCloseFailuresLeaveTheStreamAsItWas) {
  Faults f;
  f.start();
  f.guest.kernel().result(KIV_CALL_OPEN, 9);
  const uint32_t s = f.guest.call("fopen", {f.guest.str("in"), f.guest.str("r")});
  ASSERT_NE(s, 0u);
  StreamRecord record = f.record(s);
  record.position = 1234;
  record.eof = 1;
  record.error = 1;
  for (int32_t failure : {-1, -9, -22, -29, -75}) {
    SCOPED_TRACE("lseek gives " + std::to_string(failure));
    write_stream(f.guest, s, record);
    f.guest.kernel().result(KIV_CALL_LSEEK, failure);
    EXPECT_EQ(f.guest.call_int("fseek", {s, 5, 0}), -1);
    EXPECT_EQ(f.record(s), record) << "a failed seek changes nothing";
    EXPECT_EQ(f.guest.call_int("ftell", {s}), 1234);

    f.guest.call("rewind", {s});
    StreamRecord cleared = record;
    cleared.eof = 0;
    cleared.error = 0;
    EXPECT_EQ(f.record(s), cleared) << "rewind clears the indicators, keeps the position";
  }
  for (int32_t failure : {-1, -5, -9}) {
    SCOPED_TRACE("close gives " + std::to_string(failure));
    f.start();
    f.guest.kernel().result(KIV_CALL_OPEN, 9);
    uint32_t t = f.guest.call("fopen", {f.guest.str("in"), f.guest.str("r")});
    f.guest.kernel().result(KIV_CALL_CLOSE, failure);
    EXPECT_EQ(f.guest.call_int("fclose", {t}), failure);
  }
}

// ---- the heap running out at every allocation ----

// The heap as the runtime uses it: a bump allocator over the room left; a
// request fails, changing nothing, when its block does not fit.
struct HeapModel {
  uint32_t room;
  bool take(uint32_t n) {
    if (block(n) > room) return false;
    room -= block(n);
    return true;
  }
};

// A collecting stream as the model sees it.
struct BufferModel {
  uint32_t length = 0, capacity = 0;
  std::string bytes;

  bool write(HeapModel& heap, const std::string& more) {
    uint32_t need = length + static_cast<uint32_t>(more.size()) + 1;
    if (capacity < need) {
      uint32_t next = capacity ? capacity * 2 : 256;
      while (next < need) next *= 2;
      if (!heap.take(next)) return false;
      capacity = next;
    }
    length += static_cast<uint32_t>(more.size());
    bytes += more;
    return true;
  }
};

// Writes that grow the buffer four times and then fit in it.
const std::vector<std::string>& growing_writes() {
  static const std::vector<std::string> writes = {
      std::string(100, 'a'), std::string(200, 'b'),  "c",
      std::string(600, 'd'), std::string(1200, 'e'), "f"};
  return writes;
}

// The heap's room runs from nothing to more than a whole stream life needs,
// so that each allocation in turn is the one that fails.
constexpr uint32_t kLargestLife = 48 + 16 + 264 + 520 + 1032 + 4104 + 64;

TEST(StreamFaults, HeapRunningOutAtEveryAllocationOfAFileStream) {
  Faults f;
  const std::string path = "dir/out.txt";
  int cases = 0;
  for (uint32_t room = 0; room <= kLargestLife; room += 8) {
    SCOPED_TRACE("room " + std::to_string(room));
    f.start(room);
    HeapModel heap{room};
    const uint32_t path_at = f.guest.str(path);
    const uint32_t s = f.guest.call("fopen", {path_at, f.guest.str("w")});
    ++cases;
    bool record = heap.take(kRecordSize);
    bool copy = record && heap.take(static_cast<uint32_t>(path.size() + 1));
    if (!copy) {
      EXPECT_EQ(s, 0u);
      EXPECT_EQ(f.error(), kENOMEM);
      EXPECT_TRUE(f.traps().empty());
      continue;
    }
    ASSERT_NE(s, 0u);
    BufferModel model;
    for (const std::string& w : growing_writes()) {
      StreamRecord before = f.record(s);
      f.guest.write_u32(f.errno_at, 0);
      bool ok = model.write(heap, w);
      EXPECT_EQ(f.guest.call_int("fputs", {f.guest.str(w), s}),
                ok ? static_cast<int32_t>(w.size()) : -1);
      ++cases;
      if (!ok) {
        EXPECT_EQ(f.record(s), before) << "a failed growth leaves the stream as it was";
        EXPECT_EQ(f.error(), kENOMEM);
      }
      StreamRecord now = f.record(s);
      EXPECT_EQ(now.length, model.length);
      EXPECT_EQ(now.capacity, model.capacity);
      if (now.data) {
        EXPECT_EQ(f.guest.read_string(now.data), model.bytes);
      }
    }
    EXPECT_EQ(f.room(), heap.room);
    EXPECT_TRUE(f.traps().empty()) << "nothing reaches the kernel before fclose";
    EXPECT_EQ(f.guest.call_int("fclose", {s}), 0);
    ASSERT_EQ(f.traps().size(), 1u);
    EXPECT_EQ(f.traps()[0].path, path);
    EXPECT_EQ(std::string(f.traps()[0].data.begin(), f.traps()[0].data.end()), model.bytes)
        << "every byte accepted before the heap ran out is written";
  }
  std::printf("[ faults   ] heap exhaustion in file streams: %d cases\n", cases);
}

TEST(StreamFaults, HeapRunningOutAtEveryAllocationOfAMemoryStream) {
  Faults f;
  int cases = 0;
  for (uint32_t room = 0; room <= kLargestLife; room += 8) {
    SCOPED_TRACE("room " + std::to_string(room));
    f.start(room);
    HeapModel heap{room};
    const uint32_t buffer_at = f.guest.alloc(4, 0xAA), size_at = f.guest.alloc(4, 0xAA);
    const uint32_t s = f.guest.call("open_memstream", {buffer_at, size_at});
    ++cases;
    if (!heap.take(kRecordSize)) {
      EXPECT_EQ(s, 0u);
      EXPECT_EQ(f.error(), kENOMEM);
      continue;
    }
    ASSERT_NE(s, 0u);
    BufferModel model;
    for (const std::string& w : growing_writes()) {
      StreamRecord before = f.record(s);
      uint32_t published = f.guest.read_u32(buffer_at);
      bool ok = model.write(heap, w);
      EXPECT_EQ(f.guest.call_int("fwrite", {f.guest.str(w), 1, u(static_cast<int>(w.size())), s}),
                ok ? static_cast<int32_t>(w.size()) : 0);
      ++cases;
      if (!ok) {
        EXPECT_EQ(f.record(s), before);
        EXPECT_EQ(f.guest.read_u32(buffer_at), published) << "the published buffer stays";
      }
      EXPECT_EQ(f.guest.read_u32(size_at), model.length);
      uint32_t data = f.guest.read_u32(buffer_at);
      if (model.length) {
        EXPECT_EQ(f.guest.read_string(data), model.bytes);
      }
    }
    EXPECT_EQ(f.guest.call_int("fclose", {s}), 0);
    EXPECT_EQ(f.guest.read_u32(size_at), model.length);
    if (model.length) {
      EXPECT_EQ(f.guest.read_string(f.guest.read_u32(buffer_at)), model.bytes);
    }
    EXPECT_TRUE(f.traps().empty());
  }
  std::printf("[ faults   ] heap exhaustion in memory streams: %d cases\n", cases);
}

// fopen for reading opens first, then allocates its record: without room,
// the descriptor is closed again.
TEST(StreamFaults, HeapRunningOutInFopenForReadingClosesTheDescriptor) {
  Faults f;
  for (uint32_t room = 0; room <= 64; room += 8) {
    SCOPED_TRACE("room " + std::to_string(room));
    f.start(room);
    f.guest.kernel().result(KIV_CALL_OPEN, 7);
    uint32_t s = f.guest.call("fopen", {f.guest.str("in"), f.guest.str("r")});
    bool fits = block(kRecordSize) <= room;
    EXPECT_EQ(s != 0, fits);
    if (fits) {
      ASSERT_EQ(f.traps().size(), 1u);
      continue;
    }
    ASSERT_EQ(f.traps().size(), 2u);
    EXPECT_EQ(f.traps()[1].eax, u(KIV_CALL_CLOSE));
    EXPECT_EQ(f.traps()[1].ebx, 7u);
    EXPECT_EQ(f.error(), kENOMEM);
  }
}

}  // namespace
}  // namespace kivtest
