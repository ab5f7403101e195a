// The runtime's string and memory functions, run as i386 code: which pointer
// arguments each one treats as absent and which it uses, the results of the
// main paths and their edge cases, and randomized comparisons against small
// host models. Inputs sit at the end of a mapped page, so reading past what
// a function may read faults; destinations sit between canary bytes, so
// writing outside what it may write shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "fuzz_settings.h"
#include "guest.h"
#include "guest_args.h"

namespace kivtest {
namespace {

using namespace std::string_literals;

// The null pointer; in the pointer table some functions treat it as an absent string and return
// early, and others use it as an empty source.
constexpr uint32_t kNull = 0;
// A nonzero pointer inside the unmapped first page. A table row with no result expects the call to
// fault at exactly this address; a row with a result expects the function to treat it as absent
// without reading it.
constexpr uint32_t kLow = 0xfff;     // the last first-page address
// Differs from kLow, so a row can pass two different first-page pointers and the fault address
// still points at kLow.
constexpr uint32_t kLow2 = 0x10;     // another one
// Mapped only by map_page1, so it is an ordinary readable string there and not an absent one.
constexpr uint32_t kPage1 = 0x1000;  // the first address past the first page
// The test expects dup calls to fail once g_heap_used would pass this value;
// DupFailsWhenTheHeapIsSpent starts 8 bytes below it.
constexpr uint32_t kHeapSize = 0x100000;
// Fill byte for every guard area; a guard byte that no longer holds it shows a write outside the
// allowed bytes.
constexpr uint8_t kCanary = 0xa5;

// Builds a trace label such as "strlen(0xfff)" or "strcmp(0x10, 0xfff)" for SCOPED_TRACE; the #
// flag prints zero as plain "0".
std::string describe(const char* function, const std::vector<uint32_t>& args) {
  std::string s = std::string(function) + "(";
  for (size_t i = 0; i < args.size(); ++i) {
    char hex[16];
    // The first argument gets no separator. The buffer holds the longest piece, ", 0xffffffff",
    // plus its NUL.
    std::snprintf(hex, sizeof hex, "%s%#x", i ? ", " : "", args[i]);
    s += hex;
  }
  return s + ")";
}

// Escapes every byte outside printable ASCII as \xNN, so a failed EXPECT_EQ shows NULs, canaries
// and high bytes; "a\0" becomes "a\x00".
std::string printable(const std::string& bytes) {
  std::string s;
  for (unsigned char c : bytes) {
    char esc[8];
    // The format string is chosen per byte; esc holds "\xff" plus its NUL.
    std::snprintf(esc, sizeof esc, c >= 0x20 && c < 0x7f ? "%c" : "\\x%02x", c);
    s += esc;
  }
  return s;
}

// Keeps embedded NULs, because the std::string is built from the iterator range and not from a C
// string.
std::string as_string(const std::vector<uint8_t>& bytes) {
  return {bytes.begin(), bytes.end()};
}

// The first n bytes of s, with its terminator when s is shorter: all that a
// function limited to n bytes may read.
std::string bounded(const std::string& s, size_t n) {
  // bounded("hello", 3) is "hel" and bounded("he", 3) is "he\0". When s is exactly n bytes, no
  // terminator is added, because a function limited to n bytes must stop before one.
  return s.size() < n ? s + '\0' : s.substr(0, n);
}

// base with bytes written over it at offset at.
std::string overlay(std::string base, size_t at, const std::string& bytes) {
  // Pads with NULs when the written bytes run past base; overlay("xy\0", 2, "ab\0") grows to five
  // bytes and gives "xyab\0".
  if (base.size() < at + bytes.size()) base.resize(at + bytes.size());
  return base.replace(at, bytes.size(), bytes);
}

// A call that must return; its result.
uint32_t call_args(Guest& guest, const char* function, const std::vector<uint32_t>& args) {
  // EXPECT rather than ASSERT, so a call that stops for another reason still returns eax and the
  // test goes on, with the guest's fault report attached to the failure.
  CallOutcome out = guest.call_raw(guest.symbol(function), args);
  EXPECT_EQ(out.reason, kiv::StopReason::kReturned) << guest.fault_report();
  return out.regs.eax;
}

// Random case data from a fixed seed, reported with the number of cases in
// the test's output and its XML record.
class RandomCases {
  // Members are initialized in declaration order, so run_ must be ready before count and rng_ read
  // its cases and seed.
  const FuzzRun run_;  // first: count and the generator come from it

 public:
  // KIV_FUZZ_CASES and KIV_FUZZ_SEED override the test's own count and seed.
  RandomCases(const char* what, uint32_t seed, int count)
      : run_(what, seed, static_cast<uint64_t>(count)),
        count(static_cast<int>(run_.cases)),
        rng_(static_cast<uint32_t>(run_.seed)) {}

  // Inclusive at both ends. Each call builds a fresh distribution, so all state lives in rng_.
  uint32_t pick(uint32_t lo, uint32_t hi) {
    return std::uniform_int_distribution<uint32_t>(lo, hi)(rng_);
  }
  // Any byte value, zero included, can appear.
  std::string bytes(size_t n) {
    std::string s(n, 0);
    for (char& c : s) c = static_cast<char>(pick(0, 255));
    return s;
  }
  // Up to max_len letters of a small alphabet, so that equal prefixes, case
  // differences and repeated letters are common.
  std::string text(size_t max_len, const std::string& alphabet) {
    // The length is uniform over 0..max_len inclusive. The alphabet must not be empty, since its
    // size minus one is the upper bound.
    std::string s(pick(0, static_cast<uint32_t>(max_len)), 0);
    for (char& c : s) c = alphabet[pick(0, static_cast<uint32_t>(alphabet.size() - 1))];
    return s;
  }

  // Can differ from the count passed to the constructor when it is overridden; loops must use this
  // value.
  const int count;

 private:
  // Seeded from the possibly overridden seed, cut to 32 bits, so a reported seed reproduces the
  // same cases.
  std::mt19937 rng_;
};

// A destination window between canaries: everything outside the bytes that
// the call may write must keep its canary.
class Window {
 public:
  // The window is laid out as kGuard canaries, kSize usable bytes, then kGuard canaries: 48 bytes
  // in all.
  static constexpr uint32_t kGuard = 8;
  static constexpr uint32_t kSize = 32;

  // addr() skips the leading guard, so a write one byte before the destination lands on a canary.
  explicit Window(Guest& guest) : guest_(guest), base_(guest.alloc(kGuard + kSize + kGuard)) {}
  uint32_t addr() const { return base_ + kGuard; }

  void fill(const std::string& content) {
    // The whole frame is rewritten, guards included, so damage left by one case cannot hide in the
    // next.
    std::string all = frame(content);
    guest_.write(base_, std::span(reinterpret_cast<const uint8_t*>(all.data()), all.size()));
  }
  // The whole window and its guards, expected to hold `content` at the start.
  void expect(const std::string& content) {
    // All 48 bytes are read back, so a change to either guard, or to usable bytes past content,
    // fails the comparison.
    std::string now = as_string(guest_.read(base_, kGuard + kSize + kGuard));
    // Compared as printable text, so the failure message shows each differing byte readably.
    EXPECT_EQ(printable(now), printable(frame(content)));
  }

 private:
  std::string frame(const std::string& content) {
    // Everything after content keeps the canary. An expected result that ends early therefore also
    // asserts that the call wrote nothing further.
    std::string all(kGuard + kSize + kGuard, static_cast<char>(kCanary));
    return all.replace(kGuard, content.size(), content);
  }

  // Held by reference, so the window must not outlive its Guest.
  Guest& guest_;
  uint32_t base_;
};

// A page end at which inputs of up to kSize bytes are placed again and again:
// a byte read past an input faults.
class EdgeSlot {
 public:
  // The largest input that put() accepts; inputs are right-aligned inside this reserved area.
  static constexpr uint32_t kSize = 64;

  explicit EdgeSlot(Guest& guest)
      : guest_(guest), end_(guest.at_edge(std::string(kSize, 0)) + kSize) {}
  uint32_t put(const std::string& bytes) {
    // Right-aligned: the input's last byte sits just before the page end. put("ab\0") returns end_
    // - 3.
    uint32_t addr = end_ - static_cast<uint32_t>(bytes.size());
    guest_.write(addr, std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    // Each put overwrites the same area, so an address is valid only until the next put on this
    // slot.
    return addr;
  }

 private:
  Guest& guest_;
  uint32_t end_;
};

// Maps the page at 4096, the first one past the first page, with "abc" at
// its start: a pointer there is a string like any other.
void map_page1(Guest& guest) {
  // One read-write page at 4096. ASSERT inside a void helper only returns from it, so the caller
  // keeps running after a failed map.
  ASSERT_TRUE(guest.memory().map(kPage1, 0x1000, kiv::kProtRead | kiv::kProtWrite));
  // Four bytes are written, so "abc" carries its NUL terminator.
  guest.write(kPage1, std::span(reinterpret_cast<const uint8_t*>("abc"), 4));
}

// ---------------------------------------------------------------------------
// Pointer rules

constexpr uint32_t S = 0xfeed0001;  // placeholder: the string "abc"
// S and D are sentinel values that the test replaces with real addresses; no other argument in the
// table uses them.
constexpr uint32_t D = 0xfeed0002;  // placeholder: the destination window, holding "xy"

// One row of the pointer table: a function, its raw arguments, and what must happen.
struct PointerCase {
  const char* function;
  std::vector<uint32_t> args;
  // A result equal to D is compared against the window's real address.
  std::optional<uint32_t> result;   // none: the call must fault on the pointer kLow
  std::optional<std::string> dest;  // the window afterwards, where it matters
};

// The s suffix keeps the trailing NUL; a plain "xy\0" would yield a two-byte string.
const std::string kXy = "xy\0"s;

// Read across rows, the table expects null to count as an empty source for the copy functions:
// strcpy(D, kNull) writes only a terminator, and strncpy(D, kNull, 4) writes four NULs. kLow as a
// destination of strcat is returned untouched, while kLow as a source faults.
const PointerCase kPointerCases[] = {
    {"strlen", {kNull}, 0, {}},
    {"strlen", {kLow}, 0, {}},
    {"strlen", {kPage1}, 3, {}},
    {"strnlen", {kNull, 5}, 0, {}},
    {"strnlen", {kLow, 5}, 0, {}},
    {"strnlen", {kPage1, 5}, 3, {}},
    {"strcmp", {kNull, kNull}, 0, {}},
    {"strcmp", {kLow, kLow}, 0, {}},
    {"strcmp", {kNull, S}, u(-1), {}},
    {"strcmp", {S, kNull}, 1, {}},
    {"strcmp", {kLow2, kLow}, u(-1), {}},
    {"strcmp", {kLow, S}, u(-1), {}},
    {"strcmp", {S, kLow}, 1, {}},
    {"strcmp", {kPage1, S}, 0, {}},
    {"strncmp", {kLow2, kLow, 0}, 0, {}},
    {"strncmp", {S, kNull, 0}, 0, {}},
    {"strncmp", {kLow, kLow, 3}, 0, {}},
    {"strncmp", {kNull, S, 3}, u(-1), {}},
    {"strncmp", {S, kLow, 3}, 1, {}},
    {"strncmp", {kPage1, S, 3}, 0, {}},
    {"strcpy", {kNull, S}, 0, {}},
    {"strcpy", {D, kNull}, D, "\0y\0"s},
    {"strcpy", {D, kLow}, {}, kXy},
    {"strcpy", {kLow, S}, {}, {}},
    {"strncpy", {kNull, S, 3}, 0, {}},
    {"strncpy", {D, S, 0}, D, kXy},
    {"strncpy", {D, kNull, 4}, D, "\0\0\0\0"s},
    {"strncpy", {D, kLow, 2}, {}, kXy},
    {"strcat", {kNull, S}, 0, {}},
    {"strcat", {kLow, S}, kLow, {}},
    {"strcat", {D, kNull}, D, kXy},
    {"strcat", {D, kLow}, {}, kXy},
    {"strcat", {kPage1, S}, kPage1, {}},
    {"strncat", {kNull, S, 2}, 0, {}},
    {"strncat", {kLow, S, 2}, kLow, {}},
    {"strncat", {D, kNull, 2}, D, kXy},
    {"strncat", {D, S, 0}, D, kXy},
    {"strncat", {D, kLow, 2}, {}, kXy},
    {"strchr", {kNull, 'a'}, 0, {}},
    {"strchr", {kLow, 'a'}, {}, {}},
    {"strrchr", {kNull, 'a'}, 0, {}},
    {"strrchr", {kLow, 'a'}, {}, {}},
    {"strstr", {kNull, S}, 0, {}},
    {"strstr", {S, kNull}, 0, {}},
    {"strstr", {kLow, S}, {}, {}},
    {"strstr", {S, kLow}, {}, {}},
    {"memcpy", {kLow, kLow2, 0}, kLow, {}},
    {"memcpy", {D, kLow, 1}, {}, kXy},
    {"memmove", {kLow, kLow2, 0}, kLow, {}},
    {"memmove", {D, kLow, 1}, {}, kXy},
    {"memset", {kLow, 0, 1}, {}, {}},
    {"memcmp", {kLow, kLow2, 0}, 0, {}},
    {"memcmp", {S, kLow, 1}, {}, {}},
    {"strdup", {kNull}, 0, {}},
    {"strndup", {kNull, 3}, 0, {}},
    {"strncasecmp", {kLow2, kLow, 0}, 0, {}},
    {"strncasecmp", {kLow, kLow, 3}, 0, {}},
    {"strncasecmp", {kNull, S, 3}, u(-1), {}},
    {"strncasecmp", {S, kNull, 3}, 1, {}},
    {"strncasecmp", {kLow, S, 3}, {}, {}},
    {"strncasecmp", {S, kLow, 3}, {}, {}},
    {"strcasecmp", {kNull, kNull}, 0, {}},
    {"strcasecmp", {kNull, S}, u(-1), {}},
    {"strcasecmp", {S, kNull}, 1, {}},
    {"strcasecmp", {kLow, kLow}, {}, {}},
    {"strcasecmp", {S, kLow}, {}, {}},
    {"strtok", {kNull, S}, 0, {}},
    {"strtok", {kLow, S}, {}, {}},
    {"strtok", {S, kLow}, {}, {}},
};

TEST(RuntimeString, FirstPagePointersAreAbsentOnlyWhereTheRulesSaySo) {
  for (const PointerCase& c : kPointerCases) {
    SCOPED_TRACE(describe(c.function, c.args));
    // Each case gets a fresh guest, so strtok's saved position and any earlier writes cannot carry
    // into the next row.
    Guest guest;
    map_page1(guest);
    Window window(guest);
    window.fill(kXy);
    uint32_t s = guest.str("abc");
    std::vector<uint32_t> args = c.args;
    // Replaces the two sentinels with the string's and the window's real addresses and leaves
    // every other argument as written.
    for (uint32_t& a : args) a = a == S ? s : a == D ? window.addr() : a;
    CallOutcome out = guest.call_raw(guest.symbol(c.function), args);
    if (c.result) {
      ASSERT_EQ(out.reason, kiv::StopReason::kReturned) << guest.fault_report();
      // Maps a result of D to the window address, as the arguments were mapped.
      EXPECT_EQ(out.regs.eax, *c.result == D ? window.addr() : *c.result);
    } else {
      ASSERT_EQ(out.reason, kiv::StopReason::kFault);
      // The fault must be at kLow itself and not elsewhere, which shows the function read through
      // that pointer.
      EXPECT_EQ(guest.machine().fault().address, kLow);
    }
    // Also checked after a fault: strcpy(D, kLow) must leave "xy\0" intact, so nothing was written
    // before the read that faulted.
    if (c.dest) window.expect(*c.dest);
  }
}

// ---------------------------------------------------------------------------
// Comparisons

struct CompareCase {
  const char* function;
  // Each string sits at a page end, so a string without a terminator, such as "abc" for strncmp,
  // faults if read past n.
  std::string a, b;  // placed exactly as given, terminators included where present
  std::optional<uint32_t> n;
  // A signed difference, because eax is read back as int32_t.
  int expected;
};

// Worked values: "ab" against "a" first differs at index 1, giving 'b' (98) minus the terminator =
// 98. "\xe9" against "a" gives 233 - 97 = 136, so bytes compare unsigned. strcasecmp folds only
// A-Z, so "_" against "A" is 95 - 97 = -2, and "\xc9" against "\xe9" stays 201 - 233 = -32.
const CompareCase kCompareCases[] = {
    {"strcmp", "abc\0"s, "abc\0"s, {}, 0},
    {"strcmp", "ab\0"s, "a\0"s, {}, 98},
    {"strcmp", "a\0"s, "ab\0"s, {}, -98},
    {"strcmp", "abd\0"s, "abc\0"s, {}, 1},
    {"strcmp", "\xe9\0"s, "a\0"s, {}, 136},
    {"strcmp", "\0"s, "\xff\0"s, {}, -255},
    {"strncmp", "abc"s, "abd"s, 2, 0},
    {"strncmp", "abc"s, "abd"s, 3, -1},
    {"strncmp", "ab\0x"s, "ab\0y"s, 4, 0},
    {"strncmp", "a\0"s, "ab\0"s, 5, -98},
    {"strncmp", "\x80"s, "\x7f"s, 1, 1},
    {"memcmp", "ab\0c"s, "ab\0d"s, 4, -1},
    {"memcmp", "\xff"s, "\x01"s, 1, 254},
    {"memcmp", "abc"s, "abc"s, 3, 0},
    {"memcmp", "x"s, "y"s, 0, 0},
    {"strcasecmp", "HeLLo\0"s, "hello\0"s, {}, 0},
    {"strcasecmp", "_\0"s, "A\0"s, {}, -2},
    {"strcasecmp", "[\0"s, "a\0"s, {}, -6},
    {"strcasecmp", "@\0"s, "`\0"s, {}, -32},
    {"strcasecmp", "\xc9\0"s, "\xe9\0"s, {}, -32},
    {"strcasecmp", "abc\0"s, "ABD\0"s, {}, -1},
    {"strcasecmp", "a\0"s, "AB\0"s, {}, -98},
    {"strcasecmp", "Zb\0"s, "z\0"s, {}, 98},
    {"strncasecmp", "abc"s, "ABD"s, 2, 0},
    {"strncasecmp", "abc"s, "ABD"s, 3, -1},
    {"strncasecmp", "ab\0x"s, "AB\0y"s, 4, 0},
    {"strncasecmp", "Q\0"s, "q\0"s, 9, 0},
    {"strncasecmp", "\xc0"s, "\xe0"s, 1, -32},
};

TEST(RuntimeString, ComparisonsGiveTheDifferenceOfTheFirstDifferingBytes) {
  Guest guest;
  for (const CompareCase& c : kCompareCases) {
    // Both operands sit at page ends, so any byte read past the compared range faults.
    uint32_t a = guest.at_edge(c.a), b = guest.at_edge(c.b);
    std::vector<uint32_t> args = {a, b};
    if (c.n) args.push_back(*c.n);
    SCOPED_TRACE(std::string(c.function) + "(\"" + printable(c.a) + "\", \"" + printable(c.b) +
                 "\"" + (c.n ? ", " + std::to_string(*c.n) : "") + ")");
    // The 32-bit eax is reinterpreted as signed, so negative differences compare correctly.
    EXPECT_EQ(static_cast<int32_t>(call_args(guest, c.function, args)), c.expected);
  }
}

TEST(RuntimeString, LengthsReadNothingPastTheStringOrTheLimit) {
  Guest guest;
  EXPECT_EQ(guest.call("strlen", {guest.at_edge("hello\0"s)}), 5u);
  EXPECT_EQ(guest.call("strlen", {guest.at_edge("\0"s)}), 0u);
  EXPECT_EQ(guest.call("strnlen", {guest.at_edge("hello\0"s), 99}), 5u);
  // With no terminator, a limit of 3 must stop after three bytes; a fourth read would cross the
  // page end.
  EXPECT_EQ(guest.call("strnlen", {guest.at_edge("hel"s), 3}), 3u);
  // The largest possible limit must still stop at the terminator.
  EXPECT_EQ(guest.call("strnlen", {guest.at_edge("hello\0"s), 0xffffffff}), 5u);
  // One past a one-byte string at the page end is the page end itself, so even one read faults.
  EXPECT_EQ(guest.call("strnlen", {guest.at_edge("h"s) + 1, 0}), 0u);  // max 0 reads nothing
}

// ---------------------------------------------------------------------------
// Copying and appending

TEST(RuntimeString, StrncatOfNothingDoesNotEvenMeasureTheDestination) {
  Guest guest;
  // Two bytes with no terminator at a page end; only a call that reads the destination's length
  // can fault here.
  uint32_t unterminated = guest.at_edge("xy");  // measuring it would fault
  EXPECT_EQ(guest.call("strncat", {unterminated, guest.str("ab"), 0}), unterminated);
  // A null source with a nonzero count also returns without measuring the destination.
  EXPECT_EQ(guest.call("strncat", {unterminated, kNull, 3}), unterminated);
}

struct CopyCase {
  const char* function;
  // Filled into the window before the call; bytes it does not cover keep their canaries.
  std::string dest;                // the window before the call
  std::optional<std::string> src;  // placed exactly as given; none: null
  std::optional<uint32_t> n;
  std::string after;  // the window afterwards; the rest keeps its canaries
};

// strncpy with n 3 writes "hel" and no terminator, and the canaries right after show nothing more
// was written. With n 8 it pads with NULs up to exactly 8 bytes. strncat of an unterminated "he"
// with n 2 reads only two bytes at the page end.
const CopyCase kCopyCases[] = {
    {"strcpy", "", "hello\0"s, {}, "hello\0"s},
    {"strcpy", "zzzz", "\0"s, {}, "\0zzz"s},
    {"strcpy", "zzzz", {}, {}, "\0zzz"s},
    {"strncpy", "", "hello\0"s, 8, "hello\0\0\0"s},
    {"strncpy", "", "hello\0"s, 3, "hel"},
    {"strncpy", "", "hel"s, 3, "hel"},
    {"strncpy", "", "hello\0"s, 5, "hello"},
    {"strncpy", "", "hello\0"s, 6, "hello\0"s},
    {"strncpy", "", {}, 20, std::string(20, '\0')},
    {"strcat", "xy\0"s, "ab\0"s, {}, "xyab\0"s},
    {"strcat", "\0"s, "ab\0"s, {}, "ab\0"s},
    {"strcat", "xy\0"s, "\0"s, {}, "xy\0"s},
    {"strcat", "xy\0"s, {}, {}, "xy\0"s},
    {"strncat", "xy\0"s, "hello\0"s, 2, "xyhe\0"s},
    {"strncat", "xy\0"s, "he"s, 2, "xyhe\0"s},
    {"strncat", "xy\0"s, "abc\0"s, 10, "xyabc\0"s},
    {"strncat", "\0"s, "abc\0"s, 3, "abc\0"s},
    {"strncat", "xy\0"s, {}, 2, "xy\0"s},
    {"strncat", "xy", "ab\0"s, 0, "xy"},  // not even the destination is measured
    {"memcpy", "", "ab\0cd"s, 5, "ab\0cd"s},
    {"memcpy", "xy", "ab"s, 0, "xy"},
    {"memmove", "", "ab\0cd"s, 5, "ab\0cd"s},
    {"memmove", "xy", "ab"s, 0, "xy"},
};

TEST(RuntimeString, CopiesWriteExactlyTheirBytes) {
  Guest guest;
  // One window serves every case; fill() resets its guards before each call.
  Window window(guest);
  for (const CopyCase& c : kCopyCases) {
    SCOPED_TRACE(std::string(c.function) + " onto \"" + printable(c.dest) + "\" of \"" +
                 (c.src ? printable(*c.src) : "(null)") + "\"" +
                 (c.n ? ", " + std::to_string(*c.n) : ""));
    window.fill(c.dest);
    // A source with no value is passed as null; every other source is placed at a page end.
    std::vector<uint32_t> args = {window.addr(), c.src ? guest.at_edge(*c.src) : kNull};
    if (c.n) args.push_back(*c.n);
    // Every copy function in the table must return its destination.
    EXPECT_EQ(call_args(guest, c.function, args), window.addr());
    window.expect(c.after);
  }
}

// memcpy copies forward a byte at a time also when the blocks overlap: a
// destination above the source repeats the bytes between them, as each byte
// read is one the copy has just written.
TEST(RuntimeString, MemcpyOverlappingCopiesForwardByteByByte) {
  struct Case {
    // Offsets into the window for destination and source, plus the byte count.
    uint32_t d, s, n;
    std::string after;
  };
  // Exactly Window::kSize bytes, so the text fills the usable window.
  const std::string kText = "abcdefghijklmnopqrstuvwxyz012345";
  // Worked case {3, 0, 17}: byte i copies byte i - 3, which the copy has already written, so bytes
  // 0-19 become "abc" repeated and byte 20 onward keep "uvwxyz012345". In {16, 1, 16}, the last
  // byte reads byte 16, which was just set to 'b'.
  const Case cases[] = {
      {1, 0, 20, std::string(21, 'a') + "vwxyz012345"},
      {3, 0, 17, "abcabcabcabcabcabcabuvwxyz012345"},
      {9, 1, 12, "abcdefghibcdefghibcdevwxyz012345"},
      {16, 1, 16, "abcdefghijklmnopbcdefghijklmnopb"},  // 15 apart
      {16, 0, 16, "abcdefghijklmnopabcdefghijklmnop"},  // adjacent
      {0, 4, 20, "efghijklmnopqrstuvwxuvwxyz012345"},   // below: as memmove
      {5, 5, 10, kText},
  };
  Guest guest;
  Window window(guest);
  for (const Case& c : cases) {
    SCOPED_TRACE("memcpy(+" + std::to_string(c.d) + ", +" + std::to_string(c.s) + ", " +
                 std::to_string(c.n) + ")");
    // Each case starts from the same text.
    window.fill(kText);
    // memcpy must return the destination, here an offset into the window.
    EXPECT_EQ(guest.call("memcpy", {window.addr() + c.d, window.addr() + c.s, c.n}),
              window.addr() + c.d);
    window.expect(c.after);
  }
}

TEST(RuntimeString, MemsetFillsWithTheLowByteOfItsValue) {
  Guest guest;
  Window window(guest);
  window.fill("");
  // Only 0xab, the low byte of 0x1ab, is written, five times.
  EXPECT_EQ(guest.call("memset", {window.addr(), 0x1ab, 5}), window.addr());
  window.expect("\xab\xab\xab\xab\xab");
  // Only the first two bytes change; the other three keep 0xab from the first call.
  EXPECT_EQ(guest.call("memset", {window.addr(), u(-1), 2}), window.addr());
  window.expect("\xff\xff\xab\xab\xab");
  // A count of zero writes nothing and still returns the destination.
  EXPECT_EQ(guest.call("memset", {window.addr(), 0, 0}), window.addr());
  window.expect("\xff\xff\xab\xab\xab");
}

// ---------------------------------------------------------------------------
// Searching

struct CharSearchCase {
  std::string text;  // terminator included
  // The character argument as passed; only its low byte should be searched for.
  uint32_t c;
  // Offsets of the first and last match; searching for 0 finds the terminator.
  int first, last;  // offsets from strchr and strrchr; -1: null
};

// Only the low byte of c counts: 0x161 finds the 'a's at 1 and 5, and 0x100 finds the terminator
// at 6. The "\xe9" rows show bytes compared unsigned.
const CharSearchCase kCharSearchCases[] = {
    {"hello\0"s, 'l', 2, 3},    {"hello\0"s, 'z', -1, -1},    {"hello\0"s, 0, 5, 5},
    {"\0"s, 0, 0, 0},           {"\0"s, 'a', -1, -1},         {"banana\0"s, 0x161, 1, 5},
    {"banana\0"s, 0x100, 6, 6}, {"\xe9x\xe9\0"s, 0xe9, 0, 2}, {"\xe9x\xe9\0"s, u(-23), 0, 2},
    {"h\0"s, 'h', 0, 0},
};

struct StrstrCase {
  std::string haystack, needle;  // terminators included
  int offset;                    // -1: null
};

// An empty needle matches at offset 0 even in an empty haystack. "aab" in "aaab" at 1 needs a
// fresh start after the partial match at 0.
const StrstrCase kStrstrCases[] = {
    {"hello\0"s, "ll\0"s, 2},  {"abc\0"s, "\0"s, 0},       {"\0"s, "\0"s, 0},
    {"\0"s, "a\0"s, -1},       {"aaab\0"s, "aab\0"s, 1},   {"abc\0"s, "abcd\0"s, -1},
    {"ababc\0"s, "abc\0"s, 2}, {"abc\0"s, "c\0"s, 2},      {"aaa\0"s, "b\0"s, -1},
    {"ab\0"s, "ab\0"s, 0},     {"a\xe9\0"s, "\xe9\0"s, 1},
};

TEST(RuntimeString, SearchesFindTheirFirstOrLastMatch) {
  Guest guest;
  // Maps a null result to -1 and any other to its offset from the string's start.
  auto offset = [](uint32_t found, uint32_t base) {
    return found == 0 ? -1 : static_cast<int>(found - base);
  };
  for (const CharSearchCase& c : kCharSearchCases) {
    SCOPED_TRACE("\"" + printable(c.text) + "\" for " + std::to_string(c.c));
    // At a page end, so a search that runs past the terminator faults.
    uint32_t s = guest.at_edge(c.text);
    EXPECT_EQ(offset(guest.call("strchr", {s, c.c}), s), c.first);
    EXPECT_EQ(offset(guest.call("strrchr", {s, c.c}), s), c.last);
  }
  for (const StrstrCase& c : kStrstrCases) {
    SCOPED_TRACE("\"" + printable(c.needle) + "\" in \"" + printable(c.haystack) + "\"");
    uint32_t h = guest.at_edge(c.haystack);
    // The needle is also at a page end, so reading past its terminator faults too.
    EXPECT_EQ(offset(guest.call("strstr", {h, guest.at_edge(c.needle)}), h), c.offset);
  }
}

// ---------------------------------------------------------------------------
// Copies on the heap

struct DupCase {
  const char* function;
  // A nonzero src is passed as given: kLow must give an empty copy, and kPage1 copies the "abc"
  // mapped there.
  uint32_t src;  // 0: the text below, placed at a page end
  std::string text;
  std::optional<uint32_t> n;
  // The expected copy without its terminator; the allocation must hold its size plus one.
  std::string copy;
};

// strndup(kPage1, 2) must stop at "ab" even though more of the string is readable. The
// unterminated "hel" with limit 3 reads only three bytes at the page end.
const DupCase kDupCases[] = {
    {"strdup", 0, "hello\0"s, {}, "hello"}, {"strdup", 0, "\0"s, {}, ""},
    {"strdup", kLow, "", {}, ""},           {"strdup", kPage1, "", {}, "abc"},
    {"strndup", 0, "hello\0"s, 2, "he"},    {"strndup", 0, "hello\0"s, 0, ""},
    {"strndup", 0, "hi\0"s, 10, "hi"},      {"strndup", 0, "hel"s, 3, "hel"},
    {"strndup", kLow, "", 5, ""},           {"strndup", kPage1, "", 5, "abc"},
    {"strndup", kPage1, "", 2, "ab"},
};

TEST(RuntimeString, DupAllocatesTheCopiedLengthPlusOne) {
  for (const DupCase& c : kDupCases) {
    SCOPED_TRACE(std::string(c.function) + " of \"" + printable(c.text) + "\" at " +
                 std::to_string(c.src));
    // A fresh guest per case, so each allocation is the first on an empty heap.
    Guest guest;
    map_page1(guest);
    uint32_t src = c.src ? c.src : guest.at_edge(c.text);
    std::vector<uint32_t> args = {src};
    if (c.n) args.push_back(*c.n);
    // The heap's base symbol; the test expects a 4-byte size word there and the copy right after
    // it.
    const uint32_t heap = guest.symbol("g_heap");
    CallOutcome out = guest.call_raw(guest.symbol(c.function), args);
    ASSERT_EQ(out.reason, kiv::StopReason::kReturned) << guest.fault_report();
    // The first allocation of a fresh guest must start 4 bytes into the heap.
    EXPECT_EQ(out.regs.eax, heap + 4);
    // The size word holds the copy's length plus one; "hello" gives 6.
    EXPECT_EQ(guest.read_u32(heap), c.copy.size() + 1);
    EXPECT_EQ(guest.read_string(out.regs.eax), c.copy);
  }
}

TEST(RuntimeString, DupFailsWhenTheHeapIsSpent) {
  Guest guest;
  // Leaves 8 bytes of heap. Each allocation also takes a 4-byte size word, so a copy of 3 plus its
  // terminator needs exactly 8.
  guest.write_u32(guest.symbol("g_heap_used"), kHeapSize - 8);
  uint32_t text = guest.str("12345678");
  // "12345678" needs 9 bytes plus the size word, more than the 8 left, so a null result is
  // expected.
  EXPECT_EQ(guest.call("strdup", {text}), 0u);
  // The failure must also set the runtime's errno word.
  EXPECT_EQ(guest.read_u32(guest.symbol("errno")), 12u);
  // Four characters plus the terminator and the size word make 9 bytes, still too many.
  EXPECT_EQ(guest.call("strndup", {text, 4}), 0u);
  EXPECT_NE(guest.call("strndup", {text, 3}), 0u);  // 3 + 1 bytes still fit
  // The 8 bytes used by the 3-character copy bring the heap to exactly its limit.
  EXPECT_EQ(guest.read_u32(guest.symbol("g_heap_used")), kHeapSize);
}

// ---------------------------------------------------------------------------
// Tokens

struct TokenCase {
  std::string text;   // terminator included
  // The delimiter set; null passes a null pointer.
  const char* delim;  // null: a null pointer
  std::vector<std::string> tokens;
  // The text's bytes after all calls, showing which delimiters were overwritten with NULs.
  std::string after;  // the text afterwards
};

// In "  ab,,cd  " only the delimiter that ends a token becomes NUL: the comma after "ab" and the
// first space after "cd", while the second trailing space stays. A null or empty delimiter set
// gives the whole text as one token, leading spaces included.
const TokenCase kTokenCases[] = {
    {"  ab,,cd  \0"s, " ,", {"ab", "cd"}, "  ab\0,cd\0 \0"s},
    {"abc\0"s, nullptr, {"abc"}, "abc\0"s},
    {"abc\0"s, "", {"abc"}, "abc\0"s},
    {" a b\0"s, nullptr, {" a b"}, " a b\0"s},
    {",,,\0"s, ",", {}, ",,,\0"s},
    {"\0"s, ",", {}, "\0"s},
    {"\0"s, nullptr, {}, "\0"s},
    {"a,b\0"s, ",", {"a", "b"}, "a\0b\0"s},
    {",a,\0"s, ",", {"a"}, ",a\0\0"s},
    {"a;b,c\0"s, ";,", {"a", "b", "c"}, "a\0b\0c\0"s},
};

TEST(RuntimeString, StrtokHandsOutTokensInPlace) {
  for (const TokenCase& c : kTokenCases) {
    SCOPED_TRACE("\"" + printable(c.text) + "\" split at " + (c.delim ? c.delim : "(null)"));
    // A fresh guest per case, so strtok's saved position cannot leak from the previous text.
    Guest guest;
    uint32_t text = guest.at_edge(c.text);
    // The delimiters, with their NUL, go at a page end, so reading past the set faults.
    uint32_t delim = c.delim ? guest.at_edge(c.delim + "\0"s) : kNull;
    std::vector<std::string> tokens;
    // The first call passes the text and later calls pass null. Ten tokens is the cap, so a strtok
    // that never returns null still ends the loop.
    for (uint32_t t = guest.call("strtok", {text, delim}); t != 0 && tokens.size() < 10;
         t = guest.call("strtok", {kNull, delim}))
      tokens.push_back(guest.read_string(t));
    EXPECT_EQ(tokens, c.tokens);
    // Once finished, another null call must also return null.
    EXPECT_EQ(guest.call("strtok", {kNull, delim}), 0u);  // and stays done
    // Reads back exactly as many bytes as the expected text, terminators included.
    EXPECT_EQ(printable(as_string(guest.read(text, static_cast<uint32_t>(c.after.size())))),
              printable(c.after));
  }
}

TEST(RuntimeString, StrtokRestartsOnANewStringAndDelimitersMayChange) {
  Guest guest;
  // Each text is separate, so the second start must replace the position saved in the first.
  uint32_t first = guest.str("a b c"), second = guest.str("x,y");
  uint32_t space = guest.str(" "), comma = guest.str(",");
  EXPECT_EQ(guest.call("strtok", {first, space}), first);
  // Starting on a new string discards the rest of "a b c".
  EXPECT_EQ(guest.call("strtok", {second, comma}), second);
  EXPECT_EQ(guest.call("strtok", {kNull, comma}), second + 2);
  EXPECT_EQ(guest.call("strtok", {kNull, comma}), 0u);

  uint32_t mixed = guest.str("a b,c d");
  // The comma after "a b" becomes NUL, and the saved position moves to offset 4.
  EXPECT_EQ(guest.call("strtok", {mixed, comma}), mixed);      // "a b"
  // From offset 4, "c d" splits at the space at 5, which becomes NUL; the comma set is no longer
  // used.
  EXPECT_EQ(guest.call("strtok", {kNull, space}), mixed + 4);  // "c"
  EXPECT_EQ(guest.read_string(mixed + 4), "c");
  // No comma follows "d", so the rest of the string is the token.
  EXPECT_EQ(guest.call("strtok", {kNull, comma}), mixed + 6);  // "d", the rest
}

// ---------------------------------------------------------------------------
// Randomized comparisons against host models

TEST(RuntimeString, MemoryFunctionsMatchModelsOnRandomBlocks) {
  // The seed and case count can be overridden through the environment, as RandomCases describes.
  RandomCases random("memmove/memcpy/memset/memcmp", 20240601, 1500);
  auto pick = [&](uint32_t lo, uint32_t hi) { return random.pick(lo, hi); };
  Guest guest;
  Window window(guest);
  EdgeSlot slot(guest);
  // Blocks fill the window exactly.
  const uint32_t kBlock = Window::kSize;
  for (int i = 0; i < random.count; ++i) {
    const std::string block = random.bytes(kBlock);
    window.fill(block);
    // n is at most kBlock - max(d, s), so both ranges stay inside the block; d 20 and s 5 allow n
    // from 0 to 12.
    uint32_t d = pick(0, kBlock), s = pick(0, kBlock), n = pick(0, kBlock - std::max(d, s));
    std::string expected = block;
    const char* function;
    std::vector<uint32_t> args;
    // Two of every four cases are memmove, one is memcpy and one is memset.
    switch (i % 4) {
      case 0:  // overlapping or not, either direction
      case 1: {
        function = "memmove";
        // Taking the source bytes out first models memmove's overlap handling: the result is as if
        // copied through a separate buffer.
        std::string temp = block.substr(s, n);
        expected.replace(d, n, temp);
        args = {window.addr() + d, window.addr() + s, n};
        break;
      }
      case 2: {
        function = "memcpy";
        // A separate random source at a page end, so memcpy never overlaps here and a read past n
        // bytes faults.
        std::string src = random.bytes(n);
        expected.replace(d, n, src);
        args = {window.addr() + d, slot.put(src), n};
        break;
      }
      default: {
        function = "memset";
        uint32_t c = pick(0, 0xffffffff);
        // The char cast keeps only c's low byte, which memset must also use.
        expected.replace(d, n, std::string(n, static_cast<char>(c)));
        args = {window.addr() + d, c, n};
        break;
      }
    }
    SCOPED_TRACE("case " + std::to_string(i) + ": " + describe(function, args));
    // Every function here returns its destination, which is always args[0].
    EXPECT_EQ(call_args(guest, function, args), args[0]);
    window.expect(expected);

    // memcmp of two windows' worth of the same bytes, one of them changed at a random place.
    std::string other = expected;
    // The change may fall at or past len, in which case the compared bytes stay equal and the
    // model gives 0.
    uint32_t at = pick(0, kBlock - 1);
    if (pick(0, 1)) other[at] = static_cast<char>(pick(0, 255));
    uint32_t len = pick(0, kBlock);
    int model = 0;
    for (uint32_t k = 0; k < len && model == 0; ++k)
      model = static_cast<unsigned char>(expected[k]) - static_cast<unsigned char>(other[k]);
    // Only len bytes of the second block go at the page end, so memcmp faults if it reads further.
    EXPECT_EQ(guest.call_int("memcmp", {window.addr(), slot.put(other.substr(0, len)), len}),
              model);
  }
}

// Folds only ASCII A-Z; bytes such as 0xc9 stay as they are.
unsigned char lower(unsigned char c) {
  return c >= 'A' && c <= 'Z' ? c + 32 : c;
}

// The models: plain host code over std::string, terminators appended.
int model_compare(const std::string& a, const std::string& b, size_t n, bool fold) {
  // Appending NUL lets index a.size() be read. The loop returns at or before the first terminator,
  // so it never indexes past either string.
  std::string x = a + '\0', y = b + '\0';
  for (size_t i = 0; i < n; ++i) {
    unsigned char p = x[i], q = y[i];
    if (fold) p = lower(p), q = lower(q);
    // Stops at the first differing byte or at a terminator both share; SIZE_MAX as n means no
    // limit. strncmp("abc", "abd", 2) returns 0 before the 'c'.
    if (p != q || p == 0) return p - q;
  }
  return 0;
}

TEST(RuntimeString, StringFunctionsMatchModelsOnRandomText) {
  RandomCases random("string functions", 7031, 2000);
  auto pick = [&](uint32_t lo, uint32_t hi) { return random.pick(lo, hi); };
  // '_' and '`' lie between 'Z' and 'a', and 0xc9/0xe9 differ by 32 like case pairs, so folding
  // anything beyond A-Z changes results.
  const std::string alphabet = "abAB_`\xe9\xc9";
  Guest guest;
  Window window(guest);
  // Five separate page ends, so the inputs placed for one case never overwrite one another.
  EdgeSlot whole_a(guest), whole_b(guest), bounded_a(guest), bounded_b(guest), needle_slot(guest);
  for (int i = 0; i < random.count; ++i) {
    std::string a = random.text(12, alphabet);
    // Half the time b starts with a prefix of a, so equal prefixes and one string ending inside
    // the other are common.
    std::string b = pick(0, 1) ? a.substr(0, pick(0, a.size())) + random.text(4, alphabet)
                               : random.text(12, alphabet);
    if (pick(0, 1)) std::swap(a, b);
    // n up to 16 is often shorter than the strings and often longer.
    const uint32_t n = pick(0, 16);
    const std::string needle = random.text(3, "ab");
    // A quarter of the time c is zero, which must find the terminator.
    const unsigned char c = pick(0, 3) ? alphabet[pick(0, alphabet.size() - 1)] : 0;
    const uint32_t c_arg = c | (pick(0, 0xffffff) << 8);  // only the low byte counts
    // At most 8 letters plus NUL. b is at most 16 bytes, so strcat writes at most 25 bytes, within
    // the 32-byte window.
    const std::string dest = random.text(8, alphabet) + '\0';
    SCOPED_TRACE("case " + std::to_string(i) + ": \"" + printable(a) + "\", \"" + printable(b) +
                 "\", n " + std::to_string(n) + ", c " + std::to_string(c_arg) + ", needle \"" +
                 needle + "\", dest \"" + printable(dest) + "\"");
    // Whole strings, and the parts of them that an n-limited function may read.
    const uint32_t pa = whole_a.put(a + '\0'), pb = whole_b.put(b + '\0');
    // The bounded copies give n-limited functions only what they may read, so reading further
    // faults at the page end.
    const uint32_t na = bounded_a.put(bounded(a, n)), nb = bounded_b.put(bounded(b, n));

    EXPECT_EQ(guest.call("strlen", {pa}), a.size());
    EXPECT_EQ(guest.call("strnlen", {na, n}), std::min<size_t>(a.size(), n));
    EXPECT_EQ(guest.call_int("strcmp", {pa, pb}), model_compare(a, b, SIZE_MAX, false));
    EXPECT_EQ(guest.call_int("strcasecmp", {pa, pb}), model_compare(a, b, SIZE_MAX, true));
    EXPECT_EQ(guest.call_int("strncmp", {na, nb, n}), model_compare(a, b, n, false));
    EXPECT_EQ(guest.call_int("strncasecmp", {na, nb, n}), model_compare(a, b, n, true));

    // Maps npos to a null result and any other offset to an address in a.
    auto at = [&](size_t offset) { return offset == std::string::npos ? 0 : pa + offset; };
    // For c zero the expected match is a's terminator at a.size().
    EXPECT_EQ(guest.call("strchr", {pa, c_arg}), at(c ? a.find(static_cast<char>(c)) : a.size()));
    EXPECT_EQ(guest.call("strrchr", {pa, c_arg}), at(c ? a.rfind(static_cast<char>(c)) : a.size()));
    // std::string::find returns 0 for an empty needle, as strstr must.
    EXPECT_EQ(guest.call("strstr", {pa, needle_slot.put(needle + '\0')}), at(a.find(needle)));

    // The offset of dest's terminator, where strcat and strncat start writing.
    const size_t end = dest.size() - 1;
    window.fill(dest);
    EXPECT_EQ(guest.call("strcpy", {window.addr(), pb}), window.addr());
    window.expect(overlay(dest, 0, b + '\0'));
    window.fill(dest);
    EXPECT_EQ(guest.call("strncpy", {window.addr(), nb, n}), window.addr());
    // b padded with NULs and cut to n: b "ab" with n 4 gives "ab\0\0", and b "abcdef" with n 3
    // gives "abc" with no terminator.
    window.expect(overlay(dest, 0, (b + std::string(n, '\0')).substr(0, n)));
    window.fill(dest);
    EXPECT_EQ(guest.call("strcat", {window.addr(), pb}), window.addr());
    window.expect(overlay(dest, end, b + '\0'));
    window.fill(dest);
    EXPECT_EQ(guest.call("strncat", {window.addr(), nb, n}), window.addr());
    // strncat appends at most n bytes of b and then a terminator; with n zero the window must be
    // left as it was.
    window.expect(n == 0 ? dest : overlay(dest, end, b.substr(0, n) + '\0'));
  }
}

// The word-at-a-time paths: blocks and strings long enough for them, at
// every alignment. Sources and strings end at a page end, so a read past
// them faults; destinations lie between canaries.
TEST(RuntimeString, WordWiseFunctionsMatchModelsOnRandomLongerInput) {
  RandomCases random("word-wise functions", 5150, 1500);
  auto pick = [&](uint32_t lo, uint32_t hi) { return random.pick(lo, hi); };
  // 120 bytes, long enough to reach the functions' word-at-a-time loops.
  constexpr uint32_t kLong = 120;
  Guest guest;
  // Each string area ends at its own page end and holds up to 120 bytes plus a NUL.
  const uint32_t a_end = guest.at_edge(std::string(kLong + 1, 0)) + kLong + 1;
  const uint32_t b_end = guest.at_edge(std::string(kLong + 1, 0)) + kLong + 1;
  // A hand-built window: 8 canaries, 120 usable bytes, 8 canaries.
  const uint32_t guard = 8, window = guest.alloc(guard + kLong + guard);
  auto put = [&](uint32_t end, const std::string& bytes) {
    // Right-aligned, so a string's start address varies with its length, and with it the
    // alignment.
    uint32_t at = end - static_cast<uint32_t>(bytes.size());
    guest.write(at, std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    return at;
  };
  for (int i = 0; i < random.count; ++i) {
    std::string a = random.text(kLong, "abc\xe9");
    std::string b = a;
    // Two times in three one byte of b changes to a nonzero value, so b keeps its length.
    if (!b.empty() && pick(0, 2)) b[pick(0, b.size() - 1)] = static_cast<char>(pick(1, 255));
    // A quarter of the time b is cut short, so one string ends inside the other.
    if (pick(0, 3) == 0) b = b.substr(0, pick(0, b.size()));
    // 'z' never occurs in the text, so it tests a miss over the whole string; zero, a quarter of
    // the time, must find the terminator.
    const unsigned char c = pick(0, 3) ? "abcdz\xe9"[pick(0, 5)] : 0;
    SCOPED_TRACE("case " + std::to_string(i) + ": \"" + printable(a) + "\", \"" + printable(b) +
                 "\", c " + std::to_string(c));
    const uint32_t pa = put(a_end, a + '\0'), pb = put(b_end, b + '\0');
    EXPECT_EQ(guest.call("strlen", {pa}), a.size());
    EXPECT_EQ(guest.call_int("strcmp", {pa, pb}), model_compare(a, b, SIZE_MAX, false));
    size_t found = c ? a.find(static_cast<char>(c)) : a.size();
    EXPECT_EQ(guest.call("strchr", {pa, c}), found == std::string::npos ? 0 : pa + found);

    // A block function over the window: memmove within it, memcpy from a
    // source at a page end, memset.
    const std::string before = random.bytes(kLong), source = random.bytes(kLong);
    // Guards around the window, written fresh with the block each case.
    const std::string canaries(guard, static_cast<char>(kCanary));
    guest.write(window,
                std::span(reinterpret_cast<const uint8_t*>((canaries + before + canaries).data()),
                          guard * 2 + kLong));
    // Same bound as in the shorter test: both ranges stay within the 120 bytes.
    uint32_t d = pick(0, kLong), s = pick(0, kLong), n = pick(0, kLong - std::max(d, s));
    std::string expected = before;
    const uint32_t to = window + guard + d;
    // Cases rotate memmove, memcpy, memset.
    switch (i % 3) {
      case 0:
        expected.replace(d, n, before.substr(s, n));
        EXPECT_EQ(call_args(guest, "memmove", {to, window + guard + s, n}), to);
        break;
      case 1:
        expected.replace(d, n, source.substr(0, n));
        // The source reuses b's page end, after b has been checked, so a read past n bytes faults.
        EXPECT_EQ(call_args(guest, "memcpy", {to, put(b_end, source.substr(0, n)), n}), to);
        break;
      default:
        expected.replace(d, n, std::string(n, static_cast<char>(c)));
        // Bit 8 is set so that only the low byte c may be used.
        EXPECT_EQ(call_args(guest, "memset", {to, 0x100u | c, n}), to);
        break;
    }
    // The whole window, guards included, must match; d, s and n are reported for reproduction.
    EXPECT_EQ(printable(as_string(guest.read(window, guard * 2 + kLong))),
              printable(canaries + expected + canaries))
        << "d " << d << ", s " << s << ", n " << n;
  }
}

// strtok's whole state is one saved position, shared across calls and
// strings: the model keeps the same bytes as the guest's slot and the
// position as an offset into them, across all cases.
class StrtokModel {
 public:
  // Sized like the guest's slot so offsets match addresses one to one.
  explicit StrtokModel(size_t size) : bytes(size, '\0') {}

  // One call: the token's offset, or nullopt for a null result.
  std::optional<size_t> call(std::optional<size_t> s, const std::optional<std::string>& delim) {
    // A given start replaces any saved position, as passing a new string does.
    if (s) next_ = s;
    // With no saved position the call yields null, matching strtok(NULL) after the end.
    if (!next_) return std::nullopt;
    size_t at = *next_;
    // Used only when has_delimiters is true, which guarantees delim holds a value.
    auto is_delim = [&](char c) { return delim->find(c) != std::string::npos; };
    // A null or empty delimiter set means no skipping; the rest of the string is one token.
    bool has_delimiters = delim && !delim->empty();
    if (has_delimiters)
      while (bytes[at] && is_delim(bytes[at])) ++at;
    // Only delimiters were left: the position is cleared so later null calls also yield null.
    if (!bytes[at]) {
      next_.reset();
      return std::nullopt;
    }
    // Without delimiters the whole rest is the token, and nothing more follows.
    if (!has_delimiters) {
      next_.reset();
      return at;
    }
    size_t end = at;
    while (bytes[end] && !is_delim(bytes[end])) ++end;
    // "a,b" with ",": the first call overwrites the comma at 1 with NUL, saves 2 and returns 0;
    // the next call reaches the terminator at 3 and clears the position.
    if (bytes[end]) {
      bytes[end] = '\0';
      next_ = end + 1;
    } else {
      next_.reset();
    }
    return at;
  }

  // Public so the test can write each new text into it before mirroring it to the guest.
  std::string bytes;

 private:
  // Empty means no saved position.
  std::optional<size_t> next_;
};

TEST(RuntimeString, StrtokMatchesTheModelOnRandomText) {
  // The default is 3000 cases, overridable through the environment.
  RandomCases random("strtok", 4242, 3000);
  Guest guest;
  // The string at a page end: bytes before it are checked too, bytes past it fault.
  constexpr uint32_t kSlot = 64;
  // Reserved once; its contents are compared against the model's bytes after every call.
  const uint32_t slot = guest.at_edge(std::string(kSlot, '\0'));
  // Holds up to three delimiters plus the NUL.
  const uint32_t delim_at = guest.alloc(16);
  StrtokModel model(kSlot);
  for (int i = 0; i < random.count; ++i) {
    // Heavy in delimiters, so runs of them, leading ones and trailing ones are common.
    std::string text = random.text(24, " ,;ab\t");
    std::string trace = "case " + std::to_string(i) + ": \"" + printable(text) + "\"";
    // Mostly a new string; now and then go on with whatever the saved position holds.
    std::optional<size_t> start;
    // Four times in five a new string. Otherwise the first call passes null and continues from the
    // position left by the previous case, which may lie in older bytes.
    if (random.pick(0, 4)) {
      // Places the text and its NUL against the slot's end.
      start = kSlot - text.size() - 1;
      for (size_t k = 0; k < text.size() + 1; ++k) model.bytes[*start + k] = text.c_str()[k];
      // Bytes before the string become canaries in both the model and the guest, so a stray write
      // before it shows.
      for (size_t k = 0; k < *start; ++k) model.bytes[k] = static_cast<char>(kCanary);
      // Writes the whole slot, so the guest's memory matches the model byte for byte.
      guest.write(slot, std::span(reinterpret_cast<const uint8_t*>(model.bytes.data()), kSlot));
    }
    // One to six calls per case.
    for (uint32_t call = random.pick(1, 6); call > 0; --call) {
      std::optional<std::string> delim;
      // One time in six the delimiter set is a null pointer.
      if (random.pick(0, 5)) delim = random.text(3, " ,;\t");
      uint32_t delim_arg = 0;
      if (delim) {
        std::string d = *delim + '\0';
        guest.write(delim_at, std::span(reinterpret_cast<const uint8_t*>(d.data()), d.size()));
        delim_arg = delim_at;
      }
      // The model and the guest get the same start and delimiters.
      std::optional<size_t> expected = model.call(start, delim);
      uint32_t got =
          guest.call("strtok", {start ? slot + static_cast<uint32_t>(*start) : 0, delim_arg});
      trace += std::string(", strtok(") + (start ? "s" : "NULL") + ", " +
               (delim ? "\"" + printable(*delim) + "\"" : "NULL") + ")";
      // Only the first call of a run passes the string; the rest pass null.
      start.reset();
      EXPECT_EQ(got, expected ? slot + static_cast<uint32_t>(*expected) : 0) << trace;
      // Checks the whole slot, so NULs written in the wrong place show.
      EXPECT_EQ(printable(as_string(guest.read(slot, kSlot))), printable(model.bytes)) << trace;
      // Stops at the first failure, since every later call would also diverge.
      if (HasFailure()) return;
    }
  }
}

}  // namespace
}  // namespace kivtest
