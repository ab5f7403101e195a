// The stream formatting engine in the real i386 code, seen through the
// scripted kernel: on standard output every piece is one write call, so the
// sequence of writes shows the piece structure exactly. Also the console
// record, failures part-way, and a randomized comparison of pieces and
// results with a host model of the directive grammar.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <iostream>
#include <map>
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

// "-|42" is the two pieces "-" and "42"; "" is no piece at all.
std::vector<std::string> split(std::string_view pieces) {
  std::vector<std::string> out;
  // An empty string must yield no pieces rather than one empty piece, because a call that writes
  // nothing makes no write at all.
  if (pieces.empty()) return out;
  size_t start = 0;
  for (size_t bar; (bar = pieces.find('|', start)) != std::string_view::npos; start = bar + 1)
    out.emplace_back(pieces.substr(start, bar - start));
  out.emplace_back(pieces.substr(start));
  return out;
}

// The bytes of every write call, in order; every one must go to descriptor 1.
std::vector<std::string> writes(const ScriptedKernel& kernel) {
  std::vector<std::string> out;
  // A trap that is not a write to descriptor 1 is reported as a failure but still copied out, so
  // the comparison that follows also shows it.
  for (const Trap& t : kernel.traps) {
    EXPECT_EQ(t.eax, static_cast<uint32_t>(KIV_CALL_WRITE));
    EXPECT_EQ(t.ebx, 1u);
    out.emplace_back(t.data.begin(), t.data.end());
  }
  return out;
}

// Runs the guest vfprintf on whatever stream the guest's stdout variable points to at the time of
// the call. The arguments are placed in guest memory, passed as a va_list, and the guest's integer
// result is returned.
int32_t vfprintf_stdout(Guest& guest, const std::string& format, const std::vector<Arg>& args) {
  uint32_t out = guest.read_u32(guest.symbol("stdout"));
  uint32_t list = va_list_of(guest, place(guest, args));
  return guest.call_int("vfprintf", {out, guest.str(format), list});
}

// One table row: a format, its argument slots, and the expected writes written as bar-separated
// pieces.
struct PieceCase {
  const char* format;
  std::vector<Arg> args;
  std::string_view pieces;
};

// A single guest serves every row, so clearing the recorded traps before each call keeps one row's
// writes out of the next. The expected result is the sum of the piece lengths; for example "-|42"
// gives 1 + 2 = 3.
void expect_pieces(std::span<const PieceCase> cases) {
  Guest guest;
  for (const PieceCase& c : cases) {
    SCOPED_TRACE(c.format);
    guest.kernel().traps.clear();
    std::vector<std::string> expected = split(c.pieces);
    int32_t length = 0;
    for (const std::string& p : expected) length += static_cast<int32_t>(p.size());
    EXPECT_EQ(vfprintf_stdout(guest, c.format, c.args), length);
    EXPECT_EQ(writes(guest.kernel()), expected);
  }
}

// Integer conversions write the sign, each fill space and each leading zero as separate pieces,
// then all the digits as one piece. For ll conversions each value fills two argument slots.
TEST(Vfprintf, IntegerPieces) {
  // The most negative 64-bit value has no positive int64_t of the same size, so its row checks
  // that the magnitude is formed without overflow.
  const int64_t kMin64 = INT64_MIN;
  const PieceCase cases[] = {
      {"%d", {-42}, "-|42"},
      {"%5d", {42}, " | | |42"},
      {"%05d", {42}, " | | |42"},  // a leading 0 is a width digit
      {"%d", {0}, "0"},
      {"%.0d", {0}, "0"},
      {"%.d", {5}, "5"},
      {"%i", {INT_MIN}, "-|2147483648"},
      {"%u", {-1}, "4294967295"},
      {"%x", {-1}, "ffffffff"},
      {"%.5d", {-42}, "-|0|0|0|42"},
      {"%7.5d", {-42}, " |-|0|0|0|42"},
      {"%8.5u", {42}, " | | |0|0|0|42"},
      {"%2d", {12345}, "12345"},
      {"%*d", {3, 7}, " | |7"},
      {"%*d", {-3, 7}, "7"},  // a negative width means no fill
      {"%.*d", {-1, 7}, "7"},
      {"%.*d", {3, 7}, "0|0|7"},
      {"%4294967298d", {7}, " |7"},     // width digits wrap at 2^32
      {"%.4294967299d", {7}, "0|0|7"},  // and so do precision digits
      {"%.2147483648d", {7}, "7"},      // wrapped negative: no precision
      {"%ld", {-7}, "-|7"},
      {"%ld%d", {1, 2}, "1|2"},  // l takes one slot
      {"%lld", {lo(-4294967296), hi(-4294967296)}, "-|4294967296"},
      {"%lli", {lo(kMin64), hi(kMin64)}, "-|9223372036854775808"},
      {"%llu", {-1, -1}, "18446744073709551615"},
      {"%llx", {lo(0x1000000ff), hi(0x1000000ff)}, "1000000ff"},
      {"%llu%d", {5, 0, 6}, "5|6"},
      {"%p", {0}, "0|x|0"},
      {"%8p", {18}, " | | | |0|x|12"},
      {"%.4p", {18}, "0|x|0|0|12"},
      {"%8.4p", {18}, " | |0|x|0|0|12"},
      {"%p", {0xdeadbeef}, "0|x|deadbeef"},
      {"%llp", {lo(0x123456789), hi(0x123456789)}, "0|x|123456789"},
  };
  expect_pieces(cases);
}

// A string goes out as one piece after any fill spaces, and a precision cuts it short; a null
// pointer prints as "(null)" and is cut the same way.
TEST(Vfprintf, StringCharacterAndPercentPieces) {
  const PieceCase cases[] = {
      {"%s", {S("hello")}, "hello"},
      {"%2s", {S("hello")}, "hello"},
      {"%.2s", {S("hello")}, "he"},
      {"%7.2s", {S("hello")}, " | | | | |he"},
      {"%.*s", {-1, S("ab")}, "ab"},
      {"%s", {0}, "(null)"},
      {"%.3s", {0}, "(nu"},
      {"%s", {S("")}, ""},  // one zero-length piece: no write
      {"%5s", {S("")}, " | | | | "},
      {"%3s", {5}, " | | "},  // a first-page address measures 0
      {"%5c", {0x41}, "A"},
      {"x%c", {0x141}, "x|A"},
      {"%%", {}, "%"},
      {"%5.2%", {}, "%"},
      {"ab", {}, "a|b"},
      {"", {}, ""},
  };
  expect_pieces(cases);
}

// Flags, unknown length letters and unknown conversions are not errors: the engine echoes "%" and
// the character it stopped at, then reads everything after that as literal text. A directive cut
// off by the end of the format writes nothing.
TEST(Vfprintf, UnrecognisedConversionsAndUnfinishedDirectives) {
  const PieceCase cases[] = {
      {"%-5d", {42}, "%|-|5|d"},  // no flags
      {"%+d", {42}, "%|+|d"},
      {"% d", {42}, "%| |d"},
      {"%#x", {42}, "%|#|x"},
      {"%X%d", {10}, "%|X|10"},  // takes no argument
      {"%z%h%j%t%L%o", {}, "%|z|%|h|%|j|%|t|%|L|%|o"},
      {"%lz", {}, "%|z"},
      {"%lll", {}, "%|l"},
      {"%*q%d", {4, 9}, "%|q|9"},  // the '*' argument stays taken
      {"a%", {}, "a"},
      {"a%5", {}, "a"},
      {"a%5.", {}, "a"},
      {"a%.3", {}, "a"},
      {"a%*", {4}, "a"},
      {"a%l", {}, "a"},
      {"a%ll", {}, "a"},
  };
  expect_pieces(cases);
}

// A null stream or a null format returns -1 before any write is attempted.
TEST(Vfprintf, NullStreamOrFormat) {
  Guest guest;
  uint32_t out = guest.read_u32(guest.symbol("stdout"));
  uint32_t list = va_list_of(guest, {1});
  EXPECT_EQ(guest.call_int("vfprintf", {0, guest.str("x"), list}), -1);
  EXPECT_EQ(guest.call_int("vfprintf", {out, 0, list}), -1);
  EXPECT_EQ(guest.call_int("fprintf", {0, guest.str("x")}), -1);
  EXPECT_TRUE(guest.kernel().traps.empty());
}

// The first write that fails ends the call; what went out before stays.
TEST(Vfprintf, AFailedPieceEndsTheCall) {
  struct Case {
    const char* format;
    std::vector<Arg> args;
    std::string_view attempted;  // the pieces tried, the last one failing
    // The kernel's return value for the last attempted write; both 0 and -1 count as failure.
    int32_t failure;
  };
  const Case cases[] = {
      {"abcdef", {}, "a|b|c", -1},       {"abcdef", {}, "a|b|c", 0}, {"%5d", {42}, " | | ", -1},
      {"x%sy", {S("mid")}, "x|mid", -1}, {"%p", {1}, "0|x", -1},     {"%.3d!", {1}, "0|0|1", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    // Each row gets a fresh guest, so the scripted write results of one row cannot carry over into
    // the next.
    Guest guest;
    std::vector<std::string> attempted = split(c.attempted);
    std::vector<int32_t> results;
    // Every attempted write except the last is scripted to succeed with its full length, and the
    // last gets the failure value; for example "a|b|c" with -1 scripts 1, 1, -1.
    for (const std::string& p : attempted) results.push_back(static_cast<int32_t>(p.size()));
    results.back() = c.failure;
    guest.kernel().results(KIV_CALL_WRITE, results);
    EXPECT_EQ(vfprintf_stdout(guest, c.format, c.args), -1);
    // No write is tried after the refused one, so the recorded writes are exactly the attempted
    // pieces.
    EXPECT_EQ(writes(guest.kernel()), attempted);
  }
}

// stdin cannot take output: any text fails with -1 and no trap, while an empty format has nothing
// to write and returns 0.
TEST(Vfprintf, OutputToAStreamThatCannotTakeItFails) {
  Guest guest;
  uint32_t in = guest.read_u32(guest.symbol("stdin"));
  EXPECT_EQ(guest.call_int("fprintf", {in, guest.str("x")}), -1);
  EXPECT_EQ(guest.call_int("fprintf", {in, guest.str("%c"), 1, 2, 3}), -1);
  EXPECT_EQ(guest.call_int("fprintf", {in, guest.str("")}), 0);
  EXPECT_TRUE(guest.kernel().traps.empty());
}

// A format that begins with %c, on a descriptor stream with descriptor 1,
// sends the console a 4-byte record of the first three arguments, which
// the result does not count.
TEST(Vfprintf, ConsoleRecordOnDescriptorOne) {
  struct Case {
    const char* function;
    const char* stream;  // pointer variable, for fprintf
    const char* format;
    std::vector<uint32_t> args;
    int32_t result;
    // The expected writes in order; when a record is made, it is the first entry.
    std::vector<std::string> writes;
  };
  const Case cases[] = {
      {"printf", nullptr, "%c", {1, 2, 3}, 0, {"\xff\x01\x02\x03"}},
      {"printf", nullptr, "%cX", {0x41, 0x42, 0x43}, 1, {"\xff\x41\x42\x43", "X"}},
      {"printf", nullptr, "%c%d", {0x141, 0x242, 0x343, 44}, 2, {"\xff\x41\x42\x43", "44"}},
      {"printf", nullptr, "%c%c", {7, 8, 9, 'z'}, 1, {"\xff\x07\x08\x09", "z"}},
      {"fprintf", "stderr", "%c", {7, 8, 9}, 0, {"\xff\x07\x08\x09"}},
      {"fprintf", "stdout", "%c", {7, 8, 9}, 0, {"\xff\x07\x08\x09"}},
      {"printf", nullptr, "%5c", {0x41}, 1, {"A"}},  // only a bare %c qualifies
      {"printf", nullptr, "x%c", {0x41}, 2, {"x", "A"}},
      {"printf", nullptr, "%%c", {}, 2, {"%", "c"}},
  };
  // The record uses three slots, the first being the directive's own, and the format then
  // continues after "%c". For example, "%c%d" with 0x141, 0x242, 0x343, 44 sends the low bytes 41
  // 42 43 and then "44".
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.function) + " " + c.format);
    Guest guest;
    // The raw argument slots are the stream pointer (for fprintf only), then the format address,
    // then the values.
    std::vector<uint32_t> slots;
    if (c.stream) slots.push_back(guest.read_u32(guest.symbol(c.stream)));
    slots.push_back(guest.str(c.format));
    slots.insert(slots.end(), c.args.begin(), c.args.end());
    CallOutcome out = guest.call_raw(guest.symbol(c.function), slots);
    ASSERT_EQ(out.reason, kiv::StopReason::kReturned) << guest.fault_report();
    // The result counts only ordinary text: "%cX" returns 1 for the X, even though four record
    // bytes were also written.
    EXPECT_EQ(static_cast<int32_t>(out.regs.eax), c.result);
    EXPECT_EQ(writes(guest.kernel()), c.writes);
  }

  Guest guest;
  // With the record's write scripted to return 0, the call returns -1 and the X is never written,
  // so exactly one trap is recorded.
  guest.kernel().result(KIV_CALL_WRITE, 0);
  EXPECT_EQ(guest.call_int("printf", {guest.str("%cX"), 1, 2, 3}), -1);
  EXPECT_EQ(guest.kernel().traps.size(), 1u) << "nothing after a failed record";
}

// Elsewhere a leading %c is ordinary.
TEST(Vfprintf, NoConsoleRecordOnOtherStreams) {
  struct Case {
    const char* format;
    std::vector<uint32_t> args;
    int32_t result;
    std::string text;
  };
  const Case cases[] = {
      {"%c", {1, 2, 3}, 1, "\x01"},
      {"%cX", {0x41, 0x42, 0x43}, 2, "AX"},
      {"%c%c", {0x41, 0x42, 0x43}, 2, "AB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    Guest guest;
    // Two guest words receive the buffer pointer and the size that open_memstream reports.
    uint32_t buffer_at = guest.alloc(4), size_at = guest.alloc(4);
    uint32_t mem = guest.call("open_memstream", {buffer_at, size_at});
    std::vector<uint32_t> slots{mem, guest.str(c.format)};
    slots.insert(slots.end(), c.args.begin(), c.args.end());
    CallOutcome out = guest.call_raw(guest.symbol("fprintf"), slots);
    ASSERT_EQ(out.reason, kiv::StopReason::kReturned) << guest.fault_report();
    EXPECT_EQ(static_cast<int32_t>(out.regs.eax), c.result);
    // The buffer is read as a C string; for "%c" with 1, that is the single byte 0x01 and no
    // record.
    EXPECT_EQ(guest.read_string(guest.read_u32(buffer_at)), c.text);
    EXPECT_EQ(guest.read_u32(size_at), c.text.size());

    // printf follows stdout wherever it points.
    guest.write_u32(guest.symbol("stdout"), mem);
    // Dropping the stream slot turns the same format and values into printf's arguments.
    slots.erase(slots.begin());
    out = guest.call_raw(guest.symbol("printf"), slots);
    EXPECT_EQ(static_cast<int32_t>(out.regs.eax), c.result);
    // The memory stream appends, so after the second call the buffer holds the text twice.
    EXPECT_EQ(guest.read_string(guest.read_u32(buffer_at)), c.text + c.text);
    EXPECT_TRUE(guest.kernel().traps.empty());
  }

  // A descriptor stream with another descriptor cannot be written at all.
  Guest guest;
  // A hand-built descriptor stream on descriptor 2 is refused with -1, even for a leading %c, and
  // no write is attempted.
  StreamRecord r;
  r.kind = kStreamFd;
  r.fd = 2;
  EXPECT_EQ(guest.call_int("fprintf", {place_stream(guest, r), guest.str("%c"), 1, 2, 3}), -1);
  EXPECT_TRUE(guest.kernel().traps.empty());
}

// ---- Randomized comparison with a host model of the grammar ----

struct Model {
  // Every piece the engine produces, including zero-length ones. These make no write on standard
  // output but must still join into the memory-stream text.
  std::vector<std::string> pieces;  // zero-length pieces included
  // The sum of the counted piece lengths; the console record is never counted.
  int32_t result = 0;
};

// Digits of value in base 10 or 16, most significant first. The do-while makes 0 give "0" rather
// than an empty string.
std::string digits_of(uint64_t value, unsigned base) {
  std::string d;
  do {
    d.insert(d.begin(), "0123456789abcdef"[value % base]);
    value /= base;
  } while (value != 0);
  return d;
}

// The pieces that the grammar makes of a format and its slots. String
// slots are looked up by guest address: 0 is "(null)", any other
// first-page address measures 0.
Model model_pieces(std::string_view f, const std::vector<uint32_t>& slots, bool console,
                   const std::map<uint32_t, std::string>& strings) {
  Model m;
  size_t next = 0, i = 0;
  // take reads slots in order and throws std::out_of_range if the format asks for more slots than
  // it was given.
  auto take = [&] { return slots.at(next++); };
  auto piece = [&](std::string p, bool counted = true) {
    if (counted) m.result += static_cast<int32_t>(p.size());
    m.pieces.push_back(std::move(p));
  };
  // repeat makes one single-character piece per fill and does nothing for a zero or negative
  // count, so a width smaller than the content adds no padding.
  auto repeat = [&](char c, int64_t n) {
    for (; n > 0; --n) piece(std::string(1, c));
  };
  auto at = [&](char c) { return i < f.size() && f[i] == c; };
  // Digits accumulate in a uint32_t, wrapping modulo 2^32 before being reinterpreted as signed:
  // 4294967298 becomes 2, and 2147483648 becomes INT32_MIN.
  auto number = [&] {
    uint32_t v = 0;
    while (i < f.size() && f[i] >= '0' && f[i] <= '9') v = v * 10 + (f[i++] - '0');
    return static_cast<int32_t>(v);
  };
  // The record is made only when the format starts with exactly "%c". It takes three slots, and
  // the scan resumes after those two characters, so the directive prints nothing else.
  if (console && f.substr(0, 2) == "%c") {
    std::string record = "\xff";
    for (int k = 0; k < 3; ++k) record += static_cast<char>(take() & 0xff);
    piece(record, false);
    i = 2;
  }
  while (i < f.size()) {
    if (f[i] != '%') {
      piece(std::string(1, f[i++]));
      continue;
    }
    ++i;
    // A '*' width comes from the next slot read as signed. A negative width then gives repeat a
    // negative count, so no padding is added on either side.
    int64_t width = at('*') ? (++i, static_cast<int32_t>(take())) : number();
    int64_t precision = -1;
    if (at('.')) {
      ++i;
      precision = at('*') ? (++i, static_cast<int32_t>(take())) : number();
      // Any negative precision, whether from a slot or from wrapped digits, means no precision at
      // all.
      if (precision < 0) precision = -1;
    }
    bool wide = false;
    // ll is checked before a single l. A single l changes nothing for these 32-bit conversions,
    // and in "%lll" the third l becomes the conversion and is echoed.
    if (at('l') && i + 1 < f.size() && f[i + 1] == 'l') {
      wide = true;
      i += 2;
    } else if (at('l')) {
      ++i;
    }
    // A format that ends inside a directive drops the whole directive, including any '*' slot
    // already taken.
    if (i >= f.size()) break;
    char conversion = f[i++];
    // An ll integer takes two slots, low word first.
    auto take_integer = [&]() -> uint64_t {
      uint64_t low = take();
      return wide ? low | (uint64_t{take()} << 32) : low;
    };
    switch (conversion) {
      case '%':
        piece("%");
        break;
      case 'c':
        // Only the low byte of the slot is printed, and width and precision are ignored; 0x141
        // prints "A".
        piece(std::string(1, static_cast<char>(take() & 0xff)));
        break;
      case 's': {
        uint32_t addr = take();
        // Nonzero addresses below 4096 are modelled as empty strings. Any other address must be
        // registered in strings, or at throws.
        std::string text = addr == 0 ? "(null)" : addr < 4096 ? "" : strings.at(addr);
        if (precision >= 0 && precision < static_cast<int64_t>(text.size())) text.resize(precision);
        repeat(' ', width - static_cast<int64_t>(text.size()));
        piece(text);
        break;
      }
      case 'd':
      case 'i':
      case 'u':
      case 'x':
      case 'p': {
        uint64_t raw = take_integer();
        bool is_signed = conversion == 'd' || conversion == 'i';
        // Without ll the value is sign-extended from 32 bits for %d and %i. %u, %x and %p use the
        // raw slot, so -1 gives 4294967295.
        int64_t value = wide ? static_cast<int64_t>(raw) : static_cast<int32_t>(raw);
        bool negative = is_signed && value < 0;
        // The negation is done in unsigned arithmetic, so INT64_MIN gives 9223372036854775808
        // without overflow.
        uint64_t magnitude = !is_signed ? raw : negative ? 0 - static_cast<uint64_t>(value) : value;
        std::string digits = digits_of(magnitude, conversion == 'x' || conversion == 'p' ? 16 : 10);
        int64_t n = static_cast<int64_t>(digits.size());
        int64_t zeros = precision > n ? precision - n : 0;
        bool pointer = conversion == 'p';
        // Spaces fill whatever the sign, the "0x" of %p, the precision zeros and the digits leave
        // of the width. For example, %7.5d of -42 gives 7 - 1 - 0 - 3 - 2 = 1 space.
        repeat(' ', width - negative - 2 * pointer - zeros - n);
        if (negative) piece("-");
        if (pointer) {
          piece("0");
          piece("x");
        }
        repeat('0', zeros);
        piece(digits);
        break;
      }
      // Unknown conversions take no slot and are echoed as "%" followed by the character.
      default:
        piece("%");
        piece(std::string(1, conversion));
    }
  }
  return m;
}

using Rng = std::mt19937_64;

// Returns a value in [0, below) by reducing the 64-bit output modulo below; below must be nonzero.
uint32_t pick(Rng& rng, uint32_t below) {
  return static_cast<uint32_t>(rng() % below);
}

// A third of the slots come from a list of edge values, a third are small signed values in
// -1000..1000, and the rest are raw 32-bit values.
uint32_t random_slot(Rng& rng) {
  static const uint32_t kSpecial[] = {0,   1,     9,          10,         15,        16,
                                      255, 0x141, 0xffffffff, 0x7fffffff, 0x80000000};
  switch (pick(rng, 3)) {
    case 0:
      return kSpecial[pick(rng, std::size(kSpecial))];
    case 1:
      return static_cast<uint32_t>(static_cast<int32_t>(pick(rng, 2001)) - 1000);
    default:
      return static_cast<uint32_t>(rng());
  }
}

struct FuzzCase {
  std::string format;
  std::vector<uint32_t> slots;
};

// One directive and the slots it takes. Widths and precisions stay small
// so that a case makes a few hundred writes at most.
void add_directive(Rng& rng, FuzzCase& c, const std::vector<uint32_t>& strings) {
  std::string d = "%";
  static const char* const kWidths[] = {"", "", "0", "1", "5", "05", "12", "40", "4294967298"};
  // One directive in five takes its width from a slot in -40..40. That slot is pushed before the
  // precision and argument slots, in the order the engine takes them.
  if (pick(rng, 5) == 0) {
    d += '*';
    c.slots.push_back(static_cast<uint32_t>(static_cast<int32_t>(pick(rng, 81)) - 40));
  } else {
    d += kWidths[pick(rng, std::size(kWidths))];
  }
  // Case 3 adds no precision. Case 0 adds a bare '.', which the digit parser reads as precision 0.
  switch (pick(rng, 4)) {
    case 0:
      d += '.';
      break;
    case 1:
      d += '.' + std::to_string(pick(rng, 31));
      break;
    case 2:
      d += ".*";
      // A '*' precision slot lies in -5..30, so negative values, which mean no precision, also
      // appear.
      c.slots.push_back(static_cast<uint32_t>(static_cast<int32_t>(pick(rng, 36)) - 5));
      break;
  }
  static const char* const kLengths[] = {"", "", "", "l", "ll"};
  std::string length = kLengths[pick(rng, std::size(kLengths))];
  d += length;
  // Flag characters and unknown letters are listed so the echo path is exercised; they take no
  // slot.
  static const char kConversions[] = "diuxpcs%diuxpcsXzhLjt-+ #oq";
  char conversion = kConversions[pick(rng, sizeof kConversions - 1)];
  d += conversion;
  if (std::string_view("diuxp").find(conversion) != std::string_view::npos) {
    c.slots.push_back(random_slot(rng));
    if (length == "ll") c.slots.push_back(random_slot(rng));
  } else if (conversion == 'c') {
    c.slots.push_back(random_slot(rng));
  } else if (conversion == 's') {
    // Choice 0 is a null pointer, choice 1 is address 5 in the first page, and the rest are the
    // registered strings.
    uint32_t which = pick(rng, static_cast<uint32_t>(strings.size()) + 2);
    c.slots.push_back(which == 0 ? 0 : which == 1 ? 5 : strings[which - 2]);
  }
  c.format += d;
}

FuzzCase make_case(Rng& rng, const std::vector<uint32_t>& strings) {
  FuzzCase c;
  // One case in four starts with "%c" and its slot, which on standard output triggers the console
  // record.
  if (pick(rng, 4) == 0) {
    c.format = "%c";
    c.slots.push_back(random_slot(rng));
  }
  static const char kLiteral[] = "ab XYZ.-*09l\n";
  for (uint32_t n = pick(rng, 6); n > 0; --n) {
    if (pick(rng, 3) == 0) {
      c.format += kLiteral[pick(rng, sizeof kLiteral - 1)];
    } else {
      add_directive(rng, c, strings);
    }
  }
  // One case in eight is cut at a random length. The cut can end the format inside a directive, or
  // turn a leading "%c" into "%" or an empty format.
  if (pick(rng, 8) == 0) c.format.resize(pick(rng, static_cast<uint32_t>(c.format.size()) + 1));
  for (int k = 0; k < 4; ++k) c.slots.push_back(random_slot(rng));  // for a cut-off tail
  return c;
}

std::string describe(const FuzzCase& c) {
  std::string s = "format " + ::testing::PrintToString(c.format) + " slots";
  for (uint32_t slot : c.slots) s += " " + std::to_string(slot);
  return s;
}

std::string joined(const std::vector<std::string>& pieces) {
  std::string s;
  for (const std::string& p : pieces) s += p;
  return s;
}

// Zero-length pieces make no write call, so they cannot appear among the recorded writes.
std::vector<std::string> without_empty(std::vector<std::string> pieces) {
  std::erase_if(pieces, [](const std::string& p) { return p.empty(); });
  return pieces;
}

// Each case runs twice: on standard output, where the writes show every
// piece (and a leading %c makes a console record, which takes two more
// slots; some cases have the kernel refuse one write), and on a memory
// stream, where the whole text and the result are compared.
TEST(Vfprintf, RandomFormatsMatchTheModel) {
  const FuzzRun run("vfprintf", 20260307, 2000);
  const uint64_t seed = run.seed, cases = run.cases;

  Guest guest;
  std::map<uint32_t, std::string> strings;
  std::vector<uint32_t> string_addrs;
  // The test strings, including an empty one and one that reads "(null)", are placed in guest
  // memory once and registered by address so the model can look them up.
  for (const char* text : {"", "a", "hello", "(null)", "two words", "0123456789abcdef"}) {
    uint32_t addr = guest.str(text);
    strings[addr] = text;
    string_addrs.push_back(addr);
  }
  const uint32_t out = guest.read_u32(guest.symbol("stdout"));
  const uint32_t heap_used_at = guest.symbol("g_heap_used");
  const uint32_t heap = guest.symbol("g_heap");
  // Before each memory-stream case, the first 64 KiB of the heap is filled with a canary. A
  // changed canary byte beyond the heap's used mark shows a store outside the blocks handed out.
  constexpr uint32_t kCheckedHeap = 64 * 1024;
  const std::vector<uint8_t> heap_canary(kCheckedHeap, 0xA5);
  const uint32_t buffer_at = guest.alloc(4), size_at = guest.alloc(4);
  // Fixed areas hold the format text and the slots, and the slot area itself is passed as the
  // va_list, so the guest reads its arguments from consecutive words there.
  const uint32_t format = guest.alloc(4096);
  const uint32_t slots = guest.alloc(4096);
  ScriptedKernel& kernel = guest.kernel();

  Rng rng(seed);
  int failures = 0;
  // The run stops after five failing cases so that one fault does not flood the log.
  for (uint64_t n = 0; n < cases && failures < 5; ++n) {
    FuzzCase c = make_case(rng, string_addrs);
    guest.write(format,
                std::span(reinterpret_cast<const uint8_t*>(c.format.c_str()), c.format.size() + 1));
    auto put_slots = [&](const std::vector<uint32_t>& s) {
      for (size_t k = 0; k < s.size(); ++k) guest.write_u32(slots + 4 * k, s[k]);
    };

    // Standard output: the console record takes two more slots after the first.
    std::vector<uint32_t> console_slots = c.slots;
    // The two extra slots go right after the first one, where the record reads its second and
    // third bytes.
    if (c.format.starts_with("%c"))
      console_slots.insert(console_slots.begin() + 1, {random_slot(rng), random_slot(rng)});
    Model m = model_pieces(c.format, console_slots, true, strings);
    std::vector<std::string> visible = without_empty(m.pieces);
    std::vector<int32_t> results;
    // In one case in four that has a visible write, the kernel refuses one chosen write with 0 or
    // -1. Earlier writes succeed with their full lengths, later pieces are never tried, and the
    // expected result becomes -1.
    if (!visible.empty() && pick(rng, 4) == 0) {
      size_t refused = pick(rng, static_cast<uint32_t>(visible.size()));
      for (size_t k = 0; k < refused; ++k)
        results.push_back(static_cast<int32_t>(visible[k].size()));
      results.push_back(pick(rng, 2) ? 0 : -1);
      visible.resize(refused + 1);
      m.result = -1;
    }
    put_slots(console_slots);
    kernel.traps.clear();
    kernel.results(KIV_CALL_WRITE, results);
    int32_t result = guest.call_int("vfprintf", {out, format, slots});
    std::vector<std::string> seen = writes(kernel);
    if (result != m.result || seen != visible) {
      ++failures;
      ADD_FAILURE() << "case " << n << " on stdout: " << describe(c) << "\n  result " << result
                    << ", model " << m.result << "\n  writes " << ::testing::PrintToString(seen)
                    << "\n  model  " << ::testing::PrintToString(visible);
    }

    // A memory stream, on a heap reset to empty for every case and filled
    // with a canary: nothing may be stored past the blocks handed out.
    Model plain = model_pieces(c.format, c.slots, false, strings);
    put_slots(c.slots);
    guest.write_u32(heap_used_at, 0);
    guest.write(heap, heap_canary);
    uint32_t mem = guest.call("open_memstream", {buffer_at, size_at});
    result = guest.call_int("vfprintf", {mem, format, slots});
    std::string expected = joined(plain.pieces);
    uint32_t data = guest.read_u32(buffer_at), size = guest.read_u32(size_at);
    // With no buffer allocated, the text is taken as a lone terminator. Otherwise size + 1 bytes
    // are read, so the terminator is compared too.
    std::vector<uint8_t> bytes = data ? guest.read(data, size + 1) : std::vector<uint8_t>{0};
    std::string text(bytes.begin(), bytes.end());
    expected += '\0';  // the buffer is always terminated
    const uint32_t used = guest.read_u32(heap_used_at);
    // If use went past the checked part of the heap, the canary cannot be checked, and the case
    // fails through a text that cannot match.
    if (used > kCheckedHeap) {
      text = "(the heap grew past the checked part)";
    } else if (guest.read(heap + used, kCheckedHeap - used) !=
               std::vector<uint8_t>(heap_canary.begin() + used, heap_canary.end())) {
      text = "(a store past the blocks handed out)";
    }
    if (result != plain.result || text != expected) {
      ++failures;
      ADD_FAILURE() << "case " << n << " on a memory stream: " << describe(c) << "\n  result "
                    << result << ", model " << plain.result << "\n  text  "
                    << ::testing::PrintToString(text) << "\n  model "
                    << ::testing::PrintToString(expected);
    }
  }
}

}  // namespace
}  // namespace kivtest
