// Formatted input in the real i386 code: the byte classes that each
// directive skips, the %i prefixes, wrap-around, suppression, the %s width,
// fscanf's one-word reading over a stream fed one byte per read, and a
// randomized comparison of vsscanf with a host model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_settings.h"
#include "guest.h"
#include "guest_args.h"
#include "kiv/calls.h"
#include "stream_record.h"

namespace kivtest {
namespace {

// Each destination is filled with this byte before a call, so any byte the scan stores differs
// from the fill, and any byte it leaves alone keeps it; an untouched 32-bit destination reads back
// as 0xAAAAAAAA.
constexpr uint8_t kFill = 0xAA;
// expect_dests compares all 64 bytes of a destination, so a string stored longer than expected, or
// a store wider than four bytes, shows up as a changed fill byte.
constexpr uint32_t kDestSize = 64;

// What a destination holds after the call.
struct Out {
  char type;  // 'i' a 32-bit store, 'c' one byte, 's' a string, '-' untouched, '0' a null pointer
  // For 'i' this is the 32-bit word expected in the destination; for 'c' only its low byte is used
  // by image_of.
  uint32_t value = 0;
  // Used only for 's'; image_of writes it together with its terminating NUL.
  std::string text;
};

// Takes int64_t so tables can write negative values and INT32_MIN directly; the cast keeps the low
// 32 bits, so I(-3) expects 0xFFFFFFFD.
Out I(int64_t v) {
  return {'i', static_cast<uint32_t>(v), {}};
}
// Going through uint8_t keeps a character above 0x7F from sign-extending into value.
Out C(char c) {
  return {'c', static_cast<uint8_t>(c), {}};
}
Out W(std::string text) {
  return {'s', 0, std::move(text)};
}
// kUntouched expects the destination to be all fill; kNullPointer makes make_dests pass address 0
// and expect_dests skip that destination.
const Out kUntouched{'-', 0, {}};
const Out kNullPointer{'0', 0, {}};

// Builds the full 64-byte expected contents: fill, with the four bytes of value copied to the
// start for 'i', one byte for 'c', or the text and its NUL for 's'. For example, W("ab") gives
// 'a', 'b', 0 and then 61 fill bytes.
std::string image_of(const Out& o) {
  std::string image(kDestSize, static_cast<char>(kFill));
  if (o.type == 'i') std::memcpy(image.data(), &o.value, 4);
  if (o.type == 'c') image[0] = static_cast<char>(o.value);
  if (o.type == 's') image.replace(0, o.text.size() + 1, o.text.c_str(), o.text.size() + 1);
  return image;
}

struct Dests {
  // addrs[k] belongs to outs[k], in the order the destinations are passed to the scan.
  std::vector<uint32_t> addrs;  // 0 for a null pointer
};

// Allocates one fresh, filled block per expected output, in order, so each case starts with
// untouched destinations.
Dests make_dests(Guest& guest, const std::vector<Out>& outs) {
  Dests d;
  for (const Out& o : outs) d.addrs.push_back(o.type == '0' ? 0 : guest.alloc(kDestSize, kFill));
  return d;
}

// Compares each whole block, so both the stored bytes and the fill after them are checked; null
// destinations have no memory to read and are skipped.
void expect_dests(Guest& guest, const Dests& d, const std::vector<Out>& outs) {
  for (size_t k = 0; k < outs.size(); ++k) {
    if (outs[k].type == '0') continue;
    std::vector<uint8_t> bytes = guest.read(d.addrs[k], kDestSize);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), image_of(outs[k])) << "destination " << k;
  }
}

struct ScanCase {
  std::string_view input;
  const char* format;
  // The expected return value, read from eax.
  int32_t result;
  // Every destination the call receives, in argument order, including those expected to stay
  // untouched.
  std::vector<Out> outs;
};

// vsscanf with the input and format ending at unmapped memory, so that
// reading past either terminator faults.
void expect_scans(std::span<const ScanCase> cases) {
  // One guest serves every case, so the trap check after the loop covers all of them.
  Guest guest;
  for (const ScanCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.input)) + " with " +
                 ::testing::PrintToString(std::string(c.format)));
    // The NUL is appended explicitly and becomes the last mapped byte, so the scan can reach the
    // terminator but nothing beyond it.
    uint32_t input = guest.at_edge(std::string(c.input) + '\0');
    uint32_t format = guest.at_edge(std::string(c.format) + '\0');
    Dests d = make_dests(guest, c.outs);
    // call_raw is used instead of call_int so the stop reason can be checked before trusting eax;
    // va_list_of builds an argument list holding the destination addresses.
    CallOutcome out = guest.call_raw(
        guest.symbol("vsscanf"), std::vector<uint32_t>{input, format, va_list_of(guest, d.addrs)});
    // ASSERT returns from expect_scans, so a fault ends the remaining cases rather than reading
    // registers from a guest that did not return.
    ASSERT_EQ(out.reason, kiv::StopReason::kReturned) << guest.fault_report();
    // The cast makes a negative return, such as -1, compare as signed.
    EXPECT_EQ(static_cast<int32_t>(out.regs.eax), c.result);
    expect_dests(guest, d, c.outs);
  }
  EXPECT_TRUE(guest.kernel().traps.empty());
}

TEST(Scanf, BlanksAndFormatWhiteSpace) {
  // The rules shown here: conversions skip only spaces and tabs before their input, while any
  // white space in the format skips spaces, tabs and newlines. A literal mismatch ends the scan
  // with the count so far, and empty input gives 0 rather than -1.
  const ScanCase cases[] = {
      {"12 34", "%d %d", 2, {I(12), I(34)}},
      {"12 34", "%d%d", 2, {I(12), I(34)}},
      {"12\n34", "%d%d", 1, {I(12), kUntouched}},  // conversions do not skip newlines
      {"12\n34", "%d %d", 2, {I(12), I(34)}},
      {"1\n\t 2", "%d\t%d", 2, {I(1), I(2)}},    // any format white space skips all three
      {"1\r2", "%d %d", 1, {I(1), kUntouched}},  // a carriage return is none of them
      {"\t 42", "%d", 1, {I(42)}},
      {"\r9", "%d", 0, {kUntouched}},
      {"\n9", "%u", 0, {kUntouched}},
      {"x=5", "x=%d", 1, {I(5)}},
      {"y=5", "x=%d", 0, {kUntouched}},
      {"x 5", "x=%d", 0, {kUntouched}},
      {"5", "%d ", 1, {I(5)}},
      {"", "%d", 0, {kUntouched}},
      {"", "", 0, {}},
      {"12", "%d %d", 1, {I(12), kUntouched}},
      {"5%", "%d%%", 1, {I(5)}},
      {"5 %7", "%d%%%d", 1, {I(5), kUntouched}},  // %% skips no blanks
      {"5 %7", "%d %%%d", 2, {I(5), I(7)}},
  };
  // The C array converts to std::span<const ScanCase>.
  expect_scans(cases);
}

TEST(Scanf, IntegersSignsPrefixesAndWrapAround) {
  // Digits accumulate modulo 2^32: "99999999999" is 23 * 4294967296 + 1215752191, so the low word
  // 1215752191 is stored. %i reads a leading 0 as octal and 0x or 0X as hex; after a hex prefix a
  // digit is required, so "0x" alone stores nothing. Widths do not limit numbers.
  const ScanCase cases[] = {
      {"-12 +7", "%d %d", 2, {I(-12), I(7)}},
      {"0x1f 017 10", "%i %i %i", 3, {I(31), I(15), I(10)}},
      {"08", "%i", 1, {I(0)}},  // octal: the 8 is no digit
      {"-0x10", "%i", 1, {I(-16)}},
      {"0X1F", "%i", 1, {I(31)}},
      {"0", "%i", 1, {I(0)}},
      {"0x", "%i", 0, {kUntouched}},
      {"0xg", "%i", 0, {kUntouched}},
      {"+", "%d", 0, {kUntouched}},
      {"- 5", "%d", 0, {kUntouched}},
      {"0x1f", "%x", 1, {I(0)}},  // %x takes no prefix
      {"1f", "%x", 1, {I(31)}},
      {"FF", "%X", 1, {I(255)}},
      {"-ff", "%x", 1, {I(-255)}},
      {"ffffffff1", "%x", 1, {I(0xfffffff1)}},
      {"2147483648", "%d", 1, {I(INT32_MIN)}},
      {"99999999999", "%d", 1, {I(1215752191)}},
      {"-2147483648", "%i", 1, {I(INT32_MIN)}},
      {"4294967297", "%u", 1, {I(1)}},
      {"-5", "%u", 0, {kUntouched}},  // %u takes no sign
      {"+5", "%u", 0, {kUntouched}},
      {"123456", "%2d", 1, {I(123456)}},  // the width has no effect
      {"12345", "%2u", 1, {I(12345)}},
      {"12a", "%d%c", 2, {I(12), C('a')}},
  };
  expect_scans(cases);
}

TEST(Scanf, CharactersWordsAndSuppression) {
  // %c takes the next byte without skipping and stores only one byte even with a width. %s skips
  // spaces and tabs, then takes bytes up to a space, tab or newline, so a newline first yields an
  // empty word that still counts. A null destination means the word is consumed but neither stored
  // nor counted. Any unhandled conversion or modifier ends the scan with the count so far.
  const ScanCase cases[] = {
      {"ab", "%c%c", 2, {C('a'), C('b')}},
      {" a", "%c", 1, {C(' ')}},  // %c skips nothing
      {"abc", "%5c", 1, {C('a')}},
      {"", "%c", 0, {kUntouched}},
      {"  abc def", "%s %s", 2, {W("abc"), W("def")}},
      {"a\tb", "%s%s", 2, {W("a"), W("b")}},
      {"\nabc", "%s", 1, {W("")}},  // a newline first is an empty word
      {"a\nb", "%s%s", 2, {W("a"), W("")}},
      {"ab\v\f\r", "%s", 1, {W("ab\v\f\r")}},  // these do not end a word
      {"   ", "%s", 0, {kUntouched}},
      {"7 8", "%*d %d", 1, {I(8)}},
      {"ab", "%*c%c", 1, {C('b')}},
      {"abc def", "%*s %s", 1, {W("def")}},
      {"abc def", "%s %s", 1, {kNullPointer, W("def")}},  // consumed, not counted
      {"7", "%ld", 0, {kUntouched}},                      // length modifiers end the scan
      {"7", "%hd", 0, {kUntouched}},
      {"7 8", "%d %o", 1, {I(7), kUntouched}},
      {"1.5", "%f", 0, {kUntouched}},
      {"7", "%n", 0, {kUntouched}},
      {"ab", "%[a]", 0, {kUntouched}},
      {"7", "%", 0, {}},
      {"7", "%*", 0, {}},
  };
  expect_scans(cases);
}

// A width on %s is the most it stores before the NUL; the rest of the word
// stays for the next directive.
TEST(Scanf, WordWidthBoundsWhatIsStored) {
  // A word that is cut by the width leaves its remaining bytes for the next directive;
  // "%4294967296s" checks that a width whose digits exceed 32 bits still leaves a short word
  // whole.
  const ScanCase cases[] = {
      {"ab cd", "%3s", 1, {W("ab")}},
      {"abcdef", "%3s%s", 2, {W("abc"), W("def")}},
      {"abcde", "%2s%2s%s", 3, {W("ab"), W("cd"), W("e")}},
      {"abcd", "%1s %s", 2, {W("a"), W("bcd")}},
      {"abcd", "%*2s%s", 1, {W("cd")}},
      {"abcd", "%2s%s", 1, {kNullPointer, W("cd")}},
      {"abc", "%10s", 1, {W("abc")}},
      {"abc", "%4294967296s", 1, {W("abc")}},  // a huge width saturates
  };
  expect_scans(cases);
}

// The variadic entry hands its own arguments on.
TEST(Scanf, SscanfPassesItsPointers) {
  // a holds one 32-bit store and b the word; the leading blank before -3 is skipped by %d.
  Guest guest;
  uint32_t a = guest.alloc(4, kFill), b = guest.alloc(16, kFill);
  EXPECT_EQ(guest.call_int("sscanf", {guest.str(" -3 word"), guest.str("%d%s"), a, b}), 2);
  // The signed -3 is read back as its 32-bit pattern.
  EXPECT_EQ(guest.read_u32(a), static_cast<uint32_t>(-3));
  EXPECT_EQ(guest.read_string(b), "word");
}

// ---- fscanf ----

struct StreamScan {
  // Members are initialised in declaration order, so guest exists before the stdin stream address
  // and the destinations are taken from it.
  Guest guest;
  // The guest's stdin variable holds the address of its stream record, which is what fscanf takes
  // as its first argument.
  const uint32_t in = guest.read_u32(guest.symbol("stdin"));
  const uint32_t a = guest.alloc(kDestSize, kFill);
  const uint32_t b = guest.alloc(kDestSize, kFill);

  // The 1 makes every read answer with one byte at most, which the read count in
  // FscanfConsumesOneWordAndTheSeparatorAfterIt relies on.
  explicit StreamScan(std::string input) { guest.kernel().serve_input(std::move(input), 1); }
  // Refills both destinations first, so fill checks after a call refer only to that call.
  int32_t scan(const char* format) {
    guest.write(a, std::vector<uint8_t>(kDestSize, kFill));
    guest.write(b, std::vector<uint8_t>(kDestSize, kFill));
    return guest.call_int("fscanf", {in, guest.str(format), a, b});
  }
  // Reads the stream record back from guest memory to check its position and end-of-input flag.
  StreamRecord record() { return read_stream(guest, in); }
  // Counts the read calls the kernel has served so far.
  uint32_t reads() { return static_cast<uint32_t>(guest.kernel().count(KIV_CALL_READ)); }
};

// Each fscanf reads one word. Here two blanks are skipped, "12" is scanned, and the space after it
// is consumed, giving position 2 + 2 + 1 = 5. Because the word ends there, the second %d finds
// nothing and returns 1.
TEST(Scanf, FscanfConsumesOneWordAndTheSeparatorAfterIt) {
  StreamScan s("  12 34\n");
  EXPECT_EQ(s.scan("%d %d"), 1);
  EXPECT_EQ(s.guest.read_u32(s.a), 12u);
  EXPECT_EQ(s.guest.read_u32(s.b), 0xAAAAAAAAu) << "the second conversion finds the word's end";
  EXPECT_EQ(s.record().position, 5);
  EXPECT_EQ(s.record().eof, 0);
  EXPECT_EQ(s.scan("%d %d"), 1);
  EXPECT_EQ(s.guest.read_u32(s.a), 34u);
  // "34" and the newline after it take the position from 5 to 8.
  EXPECT_EQ(s.record().position, 8);
  // No word is left, so the call returns -1, sets the end flag, and leaves the position at 8.
  EXPECT_EQ(s.scan("%d %d"), -1);
  EXPECT_EQ(s.record().eof, 1);
  EXPECT_EQ(s.record().position, 8);
  EXPECT_EQ(s.reads(), 9u) << "one read per byte, and one that finds the end";
  // The check runs over every recorded trap, so one read made with any other ebx or edx value
  // fails the test.
  for (const Trap& t : s.guest.kernel().traps) {
    EXPECT_EQ(t.ebx, 0u);
    EXPECT_EQ(t.edx, 1u);
  }
}

// The word ends at the end of input, so the first call already sets the end flag yet still
// converts "12" and returns 1.
TEST(Scanf, FscanfWordCutShortByTheEndOfInput) {
  StreamScan s("12");
  EXPECT_EQ(s.scan("%d"), 1);
  EXPECT_EQ(s.guest.read_u32(s.a), 12u);
  EXPECT_EQ(s.record().eof, 1);
  EXPECT_EQ(s.record().position, 2);
  // The second call finds nothing, returns -1, and leaves the refilled destination untouched.
  EXPECT_EQ(s.scan("%d"), -1);
  EXPECT_EQ(s.guest.read_u32(s.a), 0xAAAAAAAAu);
}

TEST(Scanf, FscanfSeparatorsAndWhatTheWordHolds) {
  struct Case {
    std::string input;
    const char* format;
    int32_t result;
    Out first;
    // The stream position expected after the call.
    int32_t position;
  };
  // Before a word, stream reading skips spaces, tabs, newlines and carriage returns, and consumes
  // one of them after the word; vertical tab and form feed belong to the word. In "\r\n\t x y",
  // four separators, 'x' and the space give position 6. Even when the format fails, as with "x%s",
  // the word is consumed. In "a\0b c", the word "a\0b" and its space give position 4, but scanning
  // stops at the NUL.
  const Case cases[] = {
      {"\r\n\t x y", "%s", 1, W("x"), 6},
      {"5\r6", "%d%d", 1, I(5), 2},       // a carriage return ends the word
      {"\v7 8", "%d", 0, kUntouched, 3},  // a vertical tab begins it
      {"\f7", "%s", 1, W("\f7"), 2},
      {"ab\tcd", "%c%c%c", 2, C('a'), 3},  // the word is "ab"
      {"word", "x%s", 0, kUntouched, 4},
      {std::string("a\0b c", 5), "%s", 1, W("a"), 4},  // a NUL ends the scanned text
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.input));
    StreamScan s(c.input);
    EXPECT_EQ(s.scan(c.format), c.result);
    std::vector<uint8_t> bytes = s.guest.read(s.a, kDestSize);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), image_of(c.first));
    EXPECT_EQ(s.record().position, c.position);
  }
}

// The word buffer keeps 255 bytes; the rest of the word is read and dropped.
TEST(Scanf, FscanfLongWords) {
  struct Case {
    size_t length;
    bool space_after;
    int32_t position, eof;
  };
  for (Case c : {Case{255, true, 256, 0}, Case{256, true, 257, 0}, Case{300, true, 301, 0},
                 Case{300, false, 300, 1}}) {
    SCOPED_TRACE(c.length);
    std::string word;
    for (size_t k = 0; k < c.length; ++k) word += static_cast<char>('a' + k % 26);
    StreamScan s(word + (c.space_after ? " rest" : ""));
    // 512 bytes leaves room for a store longer than 255 bytes to land in memory, where read_string
    // would then see it.
    uint32_t big = s.guest.alloc(512, kFill);
    EXPECT_EQ(s.guest.call_int("fscanf", {s.in, s.guest.str("%s"), big}), 1);
    EXPECT_EQ(s.guest.read_string(big), word.substr(0, 255));
    EXPECT_EQ(s.record().position, c.position);
    EXPECT_EQ(s.record().eof, c.eof);
  }
}

TEST(Scanf, FscanfRefusesStreamsItCannotRead) {
  Guest guest;
  guest.kernel().serve_input("12");
  uint32_t a = guest.alloc(4, kFill);
  uint32_t format = guest.str("%d");
  // Records of the memory and file kinds, placed in guest memory, are refused even though the file
  // record names fd 0, and so is a null stream; each returns -1.
  StreamRecord mem;
  mem.kind = kStreamMemory;
  StreamRecord file;
  file.kind = kStreamFile;
  file.fd = 0;
  uint32_t in = guest.read_u32(guest.symbol("stdin"));
  for (uint32_t stream : {place_stream(guest, mem), place_stream(guest, file), 0u}) {
    EXPECT_EQ(guest.call_int("fscanf", {stream, format, a}), -1);
  }
  // A null format also returns -1.
  EXPECT_EQ(guest.call_int("fscanf", {in, 0, a}), -1);
  // None of the refused calls reached the kernel, and the destination kept its fill.
  EXPECT_TRUE(guest.kernel().traps.empty());
  EXPECT_EQ(guest.read_u32(a), 0xAAAAAAAAu);

  // A failing read before the word is the end of input.
  guest.kernel().result(KIV_CALL_READ, -5);
  // The -5 from read is treated like the end of input: the call returns -1, sets the end flag, and
  // leaves the position at 0.
  EXPECT_EQ(guest.call_int("fscanf", {in, format, a}), -1);
  EXPECT_EQ(read_stream(guest, in).eof, 1);
  EXPECT_EQ(read_stream(guest, in).position, 0);
}

// ---- Randomized comparison with a host model ----

struct ModelScan {
  int32_t result = 0;
  // The expected 64-byte contents of each destination, starting as fill.
  std::vector<std::string> images;  // one per destination
};

// Letters and digits map to their values, and anything else maps to 99, which is at least every
// base used here, so the result is -1. For example, digit_in('8', 8) gives -1, which is why "08"
// under %i stops after the 0.
int digit_in(char c, int base) {
  int v = c >= '0' && c <= '9'   ? c - '0'
          : c >= 'a' && c <= 'f' ? c - 'a' + 10
          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                 : 99;
  return v < base ? v : -1;
}

// The scan as the grammar describes it, over an input without NUL bytes.
ModelScan model_scan(const std::string& input, std::string_view f, size_t dests) {
  // p indexes the input, i the format, and next the destination that the next stored conversion
  // fills.
  ModelScan m;
  m.images.assign(dests, std::string(kDestSize, static_cast<char>(kFill)));
  size_t p = 0, next = 0, i = 0;
  // Both readers return '\0' past the end, standing in for the terminator; since the input has no
  // NUL, '\0' only ever means the end.
  auto in = [&] { return p < input.size() ? input[p] : '\0'; };
  auto fmt = [&] { return i < f.size() ? f[i] : '\0'; };
  // blank is what conversions skip before their input; space is what format white space skips and
  // what ends a %s word.
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n'; };
  // Copies the word into the next destination's image and counts it; only unsuppressed conversions
  // call it.
  auto store_int = [&](uint32_t v) {
    std::memcpy(m.images.at(next++).data(), &v, 4);
    ++m.result;
  };
  while (fmt() != '\0') {
    // A run of format white space skips any run of input spaces, tabs and newlines, including
    // none.
    if (space(fmt())) {
      while (space(in())) ++p;
      while (space(fmt())) ++i;
      continue;
    }
    if (fmt() != '%') {
      // A literal must match exactly; at the end of input in() is '\0', which never equals a
      // format character here.
      if (in() != fmt()) return m;
      ++p, ++i;
      continue;
    }
    // i now points past '%'; a following '*' marks a conversion that consumes input but stores and
    // counts nothing.
    ++i;
    bool suppressed = fmt() == '*';
    if (suppressed) ++i;
    uint64_t width = 0;
    // Each step caps the width at 2^31, so width * 10 always fits in 64 bits and huge widths such
    // as 4294967296 never wrap.
    while (fmt() >= '0' && fmt() <= '9')
      width = std::min<uint64_t>(width * 10 + (f[i++] - '0'), 1u << 31);
    // If the format ends after '%' or '%*', conversion is '\0' and the default case ends the scan.
    char conversion = fmt();
    ++i;
    switch (conversion) {
      case '%':
        // %% skips no blanks, so "5 %7" against "%d%%%d" stops at the space.
        if (in() != '%') return m;
        ++p;
        break;
      case 'c':
        // %c skips nothing and ignores any width; it fails only at the end of input.
        if (in() == '\0') return m;
        if (!suppressed) {
          m.images.at(next++)[0] = in();
          ++m.result;
        }
        ++p;
        break;
      case 's': {
        while (blank(in())) ++p;
        if (in() == '\0') return m;
        size_t n = 0;
        while (p + n < input.size() && !space(input[p + n]) && (width == 0 || n < width)) ++n;
        if (!suppressed) {
          std::string word = input.substr(p, n);
          // Replacing n + 1 bytes from c_str writes the word followed by its NUL.
          m.images.at(next++).replace(0, n + 1, word.c_str(), n + 1);
          ++m.result;
        }
        p += n;
        break;
      }
      case 'u': {
        while (blank(in())) ++p;
        // %u accepts no sign, so "-5" and "+5" fail here.
        if (digit_in(in(), 10) < 0) return m;
        uint32_t v = 0;
        // v wraps modulo 2^32, so "4294967297" stores 1.
        for (; digit_in(in(), 10) >= 0; ++p) v = v * 10 + digit_in(in(), 10);
        if (!suppressed) store_int(v);
        break;
      }
      case 'd':
      case 'i':
      case 'x':
      case 'X': {
        while (blank(in())) ++p;
        // Only one sign is taken, and a blank after it fails the digit check, as in "- 5".
        bool negative = in() == '-';
        if (in() == '-' || in() == '+') ++p;
        int base = conversion == 'd' ? 10 : conversion == 'i' ? 10 : 16;
        // %i picks octal for a leading 0 and hex for 0x or 0X; the prefix is skipped, so "0x"
        // followed by a non-digit fails. %x and %X take no prefix: "0x1f" stores 0 and stops at
        // the x.
        if (conversion == 'i' && in() == '0') {
          bool hex = p + 1 < input.size() && (input[p + 1] == 'x' || input[p + 1] == 'X');
          base = hex ? 16 : 8;
          if (hex) p += 2;
        }
        if (digit_in(in(), base) < 0) return m;
        uint32_t v = 0;
        for (; digit_in(in(), base) >= 0; ++p) v = v * base + digit_in(in(), base);
        // The sign is applied by unsigned negation, so "-ff" stores 0 - 255 = 0xFFFFFF01.
        if (!suppressed) store_int(negative ? 0 - v : v);
        break;
      }
      default:
        // Any other conversion, including 'l', 'h', 'o', 'f', 'n' and '[', ends the scan with the
        // count so far.
        return m;
    }
  }
  return m;
}

// Random directives and the number of destinations they take (at most).
std::string random_format(std::mt19937_64& rng, size_t* dests) {
  // Tokens mix conversions the model handles, suppressed forms, literals, white space and
  // conversions that end the scan.
  static const char* const kTokens[] = {
      "%d",  "%i",   "%u", "%x", "%X", "%c", "%s", "%*d", "%*s", "%*c", "%3s", "%1s", "%0s",
      "%2d", "%10x", "%%", " ",  "\n", "\t", "=",  ",",   "x",   "a",   "-",   "%ld", "%o",
  };
  std::string f;
  // Between one and six tokens, so the destination count never exceeds six, below kMaxDests.
  size_t n = 1 + rng() % 6;
  *dests = 0;
  for (size_t k = 0; k < n; ++k) {
    std::string_view t = kTokens[rng() % std::size(kTokens)];
    f += t;
    // Every directive except '*' and %% is counted, including %ld and %o, which end the scan
    // without storing; that is why the count is a maximum.
    if (t.size() > 1 && t[0] == '%' && t[1] != '*' && t[1] != '%') ++*dests;
  }
  return f;
}

std::string random_input(std::mt19937_64& rng) {
  // Repeated characters weight spaces and zeros; '\r', 'g', 'z' and the punctuation are never
  // digits.
  static const char kAlphabet[] = "  \t\n\r+-00123456789abcdefxXgz%=,";
  std::string s;
  // Up to 20 characters; sizeof - 1 leaves out the array's terminator, so no NUL enters the input,
  // as model_scan requires.
  for (size_t n = rng() % 21; n > 0; --n) s += kAlphabet[rng() % (sizeof kAlphabet - 1)];
  return s;
}

TEST(Scanf, RandomInputsMatchTheModel) {
  // FuzzRun supplies the seed and case count used below, starting from the defaults given here.
  const FuzzRun run("vsscanf", 20260308, 3000);
  const uint64_t seed = run.seed, cases = run.cases;

  Guest guest;
  constexpr size_t kMaxDests = 8;
  // 64 bytes hold the longest input and its NUL, and 128 bytes hold six tokens of up to four
  // characters and a NUL.
  const uint32_t input = guest.alloc(64), format = guest.alloc(128);
  // One destination's worth of canary before them; every destination that
  // the format does not store through must keep its fill.
  const uint32_t dests = guest.alloc(kDestSize * (kMaxDests + 1)) + kDestSize;
  // The destinations are contiguous and fixed, so one argument list serves every case.
  std::vector<uint32_t> addrs;
  for (uint32_t k = 0; k < kMaxDests; ++k) addrs.push_back(dests + k * kDestSize);
  const uint32_t list = va_list_of(guest, addrs);
  // Two writes of this pattern cover all nine blocks: one starting at the canary and one starting
  // at the first destination.
  const std::vector<uint8_t> blank(kDestSize * kMaxDests, kFill);

  std::mt19937_64 rng(seed);
  int failures = 0;
  // The loop stops after five mismatches to keep the report short.
  for (uint64_t n = 0; n < cases && failures < 5; ++n) {
    size_t count;
    std::string f = random_format(rng, &count);
    std::string in = random_input(rng);
    ModelScan m = model_scan(in, f, count);
    guest.write(input, std::span(reinterpret_cast<const uint8_t*>(in.c_str()), in.size() + 1));
    guest.write(format, std::span(reinterpret_cast<const uint8_t*>(f.c_str()), f.size() + 1));
    guest.write(dests - kDestSize, blank);
    guest.write(dests, blank);
    int32_t result = guest.call_int("vsscanf", {input, format, list});
    // Reads the canary and all eight destinations in one block.
    std::vector<uint8_t> raw = guest.read(dests - kDestSize, kDestSize * (kMaxDests + 1));
    std::string images(raw.begin(), raw.end());
    // The expected image is the canary's fill, then the model's images for the counted
    // destinations, then fill for the rest, so a store into the canary or into any unused
    // destination is a mismatch.
    std::string expected(kDestSize, static_cast<char>(kFill));
    for (const std::string& image : m.images) expected += image;
    expected.resize(kDestSize * (kMaxDests + 1), static_cast<char>(kFill));
    if (result != m.result || images != expected) {
      ++failures;
      ADD_FAILURE() << "case " << n << ": input " << ::testing::PrintToString(in) << " format "
                    << ::testing::PrintToString(f) << "\n  result " << result << ", model "
                    << m.result << "\n  stored " << ::testing::PrintToString(images)
                    << "\n  model  " << ::testing::PrintToString(expected);
    }
  }
}

}  // namespace
}  // namespace kivtest
