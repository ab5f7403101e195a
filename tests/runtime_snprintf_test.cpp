// The buffer formatting engine in the real i386 code: the layout of each
// conversion, the storing rule with a canary after the buffer, saturation of
// huge widths and positions, the digit renderer on its own, and a randomized
// comparison with a host model of the directive grammar.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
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

namespace kivtest {
namespace {

using namespace std::string_view_literals;

constexpr uint8_t kFill = 0xAA;   // what the buffer holds before a call
constexpr uint32_t kCanary = 16;  // bytes after the buffer that must never change

// Turns guest bytes into a string so images, NULs included, compare and print as text.
std::string as_text(const std::vector<uint8_t>& bytes) {
  return {bytes.begin(), bytes.end()};
}

// What a buffer of `size` bytes and its canary hold after a call that
// stored `stored`: those characters and a NUL (when size > 0), then the
// untouched fill.
std::string expected_image(std::string_view stored, uint32_t size) {
  std::string image(size + kCanary, static_cast<char>(kFill));
  if (size == 0) return image;
  image.replace(0, stored.size(), stored);
  image[stored.size()] = '\0';
  return image;
}

struct Formatted {
  std::string image;  // the buffer and its canary
  // The return value of vsnprintf, read as signed.
  int32_t result;
};

// vsnprintf into a fresh buffer; the format sits at the edge of mapped
// memory, so reading past its NUL faults.
Formatted format_with(Guest& guest, const char* format, const std::vector<Arg>& args,
                      uint32_t size) {
  uint32_t buffer = guest.alloc(size + kCanary, kFill);
  uint32_t text = guest.at_edge(std::string_view(format, std::strlen(format) + 1));
  uint32_t list = va_list_of(guest, place(guest, args));
  int32_t result = guest.call_int("vsnprintf", {buffer, size, text, list});
  return {as_text(guest.read(buffer, size + kCanary)), result};
}

struct LayoutCase {
  const char* format;
  std::vector<Arg> args;
  // A string_view so that outputs containing a NUL, written with the sv suffix, keep their full
  // length.
  std::string_view text;  // the whole output, which fits
};

void expect_layouts(std::span<const LayoutCase> cases) {
  // Every layout is formatted into 64 bytes, more than any of these outputs, so nothing is cut and
  // the result equals the text length.
  Guest guest;
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.format);
    Formatted out = format_with(guest, c.format, c.args, 64);
    EXPECT_EQ(out.image, expected_image(c.text, 64));
    EXPECT_EQ(out.result, static_cast<int32_t>(c.text.size()));
  }
  EXPECT_TRUE(guest.kernel().traps.empty()) << "the engine makes no system call";
}

TEST(Snprintf, IntegersFollowTheSignPrecisionAndFillRules) {
  // Precision 0 still prints "0" for a zero value, and any precision, even a bare '.', turns off
  // the zero flag. '-' overrides '0', and '+' affects only %d and %i. A negative '*' width gives
  // no padding at all rather than left alignment, and a negative '*' precision means none.
  // "%08.5d" of -42 gives -00042 in six characters, after two spaces.
  const LayoutCase cases[] = {
      {"%d", {0}, "0"},
      {"%.0d", {0}, "0"},
      {"%5.0d", {0}, "    0"},
      {"%d", {INT_MIN}, "-2147483648"},
      {"%i", {-1}, "-1"},
      {"%+d", {0}, "+0"},
      {"%+d", {-3}, "-3"},
      {"%+u|%+x", {3, 255}, "3|ff"},
      {"%05d", {-42}, "-0042"},
      {"%-05d", {42}, "42   "},
      {"%08.5d", {-42}, "  -00042"},
      {"%+05d", {3}, "+0003"},
      {"%0-+5d|", {3}, "+3   |"},
      {"%.5u", {42}, "00042"},
      {"%8.5x", {255}, "   000ff"},
      {"%-8.5X", {255}, "000FF   "},
      {"%05.d", {42}, "   42"},
      {"%0*.*d", {5, -1, 42}, "00042"},
      {"%*d", {5, 42}, "   42"},
      {"%*d", {-5, 42}, "42"},
      {"%-*d|", {-5, 42}, "42|"},
      {"%*d|%-*u|", {INT_MIN, -5, INT_MIN, 6}, "-5|6|"},
      {"%.*d", {-1, 42}, "42"},
      {"%.*d", {3, 7}, "007"},
      {"%2d", {12345}, "12345"},
      {"%u", {-1}, "4294967295"},
      {"%x", {-1}, "ffffffff"},
      {"%X", {171}, "AB"},
  };
  expect_layouts(cases);
}

TEST(Snprintf, CharactersStringsPointersAndPercent) {
  // %c prints the low byte of its argument (0x141 gives 'A') and ignores width. A NUL character is
  // written and counted. A null %s prints "(null)", subject to precision and width, and the zero
  // flag does not pad strings. %p prints "0x" and lowercase hex, ignoring flags, width and
  // precision. %% ignores them as well, but a '*' before it still takes an argument, so "%*%%d"
  // gives "%1".
  const LayoutCase cases[] = {
      {"%c", {0x141}, "A"},
      {"%5c|%-5c", {0x41, 0x42}, "A|B"},
      {"a%cb", {0}, "a\0b"sv},
      {"%s", {0}, "(null)"},
      {"%.3s", {0}, "(nu"},
      {"%10s", {0}, "    (null)"},
      {"%5s", {S("")}, "     "},
      {"%-5s|", {S("ab")}, "ab   |"},
      {"%.0s|", {S("ab")}, "|"},
      {"%05s", {S("ab")}, "   ab"},
      {"%*s|", {-4, S("ab")}, "ab|"},
      {"%.*s", {-1, S("abc")}, "abc"},
      {"%-6.2s|", {S("xyz")}, "xy    |"},
      {"%p", {0}, "0x0"},
      {"%10p|%-10p|%010p|%.8p|%+p", {18, 18, 18, 18, 18}, "0x12|0x12|0x12|0x12|0x12"},
      {"%p", {0xdeadbeef}, "0xdeadbeef"},
      {"%%", {}, "%"},
      {"%5%|%-05.3%", {}, "%|%"},
      {"%*%%d", {9, 1}, "%1"},
  };
  expect_layouts(cases);
}

TEST(Snprintf, UnrecognisedConversionsAreReproducedAndTakeNoArgument) {
  // An unknown conversion writes only '%' and its character, dropping flags, width and precision,
  // and takes no argument. A space or '#' is such a conversion, so "% d" writes "% " followed by
  // the literal d.
  const LayoutCase cases[] = {
      {"%k%d", {1}, "%k1"},
      {"% d", {42}, "% d"},
      {"%#x|%o|%f|%e|%g|%n", {}, "%#x|%o|%f|%e|%g|%n"},
      {"%hd|%jd|%Ld|%td", {}, "%hd|%jd|%Ld|%td"},
      {"%-05.3q", {}, "%q"},
      {"%*.*q%d", {1, 2, 3}, "%q3"},  // the '*' arguments stay taken
  };
  expect_layouts(cases);
}

TEST(Snprintf, LengthModifiers) {
  const int64_t kMin64 = INT64_MIN;
  const uint64_t kWide = 0x123456789abcdef0;
  // l and z read 32 bits. Only one modifier is skipped, so in "%lzd" the 'z' becomes the
  // conversion and is written as "%z", followed by the literal d. "%llu%d" with 5, 0, 6 reads the
  // 64-bit value 5 and then 6. "%023.20lld" pads 20 digits and the sign to 23 with two spaces.
  const LayoutCase cases[] = {
      {"%ld|%zd|%lu|%zx", {42, -42, -1, 255}, "42|-42|4294967295|ff"},
      {"%lq|%llq|%zq", {}, "%q|%q|%q"},
      {"%lzd|%lll", {}, "%zd|%l"},  // at most one modifier is skipped
      // ll takes 64 bits from two slots, low word first.
      {"%lld", {lo(-1), hi(-1)}, "-1"},
      {"%lli", {lo(kMin64), hi(kMin64)}, "-9223372036854775808"},
      {"%llu", {-1, -1}, "18446744073709551615"},
      {"%llx|%llX",
       {lo(kWide), hi(kWide), lo(kWide), hi(kWide)},
       "123456789abcdef0|123456789ABCDEF0"},
      {"%+lld|%d", {lo(1000000000000), hi(1000000000000), 7}, "+1000000000000|7"},
      {"%023.20lld", {lo(-5000000000), hi(-5000000000)}, "  -00000000005000000000"},
      {"%llu%d", {5, 0, 6}, "56"},
      {"%llp", {lo(0x123456789), hi(0x123456789)}, "0x123456789"},
  };
  expect_layouts(cases);
}

TEST(Snprintf, FormatEndingInsideADirectiveProducesNothingForIt) {
  // A format that ends after '%', flags, a width, a precision or a modifier writes nothing for
  // that directive; '*' arguments read before the end are still taken.
  const LayoutCase cases[] = {
      {"", {}, ""},         {"ab%", {}, "ab"},    {"ab%5", {}, "ab"},    {"ab%5.", {}, "ab"},
      {"ab%-", {}, "ab"},   {"ab%l", {}, "ab"},   {"ab%ll", {}, "ab"},   {"ab%z", {}, "ab"},
      {"ab%0+-", {}, "ab"}, {"ab%.*", {3}, "ab"}, {"ab%*.7", {3}, "ab"},
  };
  expect_layouts(cases);
}

// The storing rule: at most size - 1 characters and a NUL, nothing past
// buffer[size - 1], and always the full length as the result.
TEST(Snprintf, StoresWhatFitsAndReturnsTheFullLength) {
  struct Case {
    const char* format;
    std::vector<Arg> args;
    uint32_t size;
    std::string_view stored;
    int32_t result;
  };
  // "%5d|" of -42 is six characters, so a size of 4 keeps "  -" and a NUL. "a%cb" with a NUL
  // character and size 3 stores 'a', the NUL from %c, then the terminator.
  const Case cases[] = {
      {"hello", {}, 6, "hello", 5},
      {"hello", {}, 5, "hell", 5},
      {"hello", {}, 1, "", 5},
      {"hello", {}, 0, "", 5},
      {"", {}, 0, "", 0},
      {"%5d|", {-42}, 4, "  -", 6},
      {"%-8s|", {S("ab")}, 4, "ab ", 9},
      {"a%cb", {0}, 3, "a\0"sv, 3},
      {"%s and %s", {S("left"), S("right")}, 7, "left a", 14},
      {"%x", {0xabcdef}, 4, "abc", 6},
  };
  Guest guest;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.format) + " size " + std::to_string(c.size));
    Formatted out = format_with(guest, c.format, c.args, c.size);
    EXPECT_EQ(out.image, expected_image(c.stored, c.size));
    EXPECT_EQ(out.result, c.result);
  }
}

TEST(Snprintf, NullBufferOrFormat) {
  Guest guest;
  uint32_t format = guest.str("hello %d");
  uint32_t list = va_list_of(guest, {42});
  // Address 0 is unmapped: any store through a null buffer would fault.
  EXPECT_EQ(guest.call_int("vsnprintf", {0, 100, format, list}), 8);
  EXPECT_EQ(guest.call_int("vsnprintf", {0, 0, format, list}), 8);
  EXPECT_EQ(guest.call_int("vsnprintf", {0, 0xffffffff, format, list}), 8);
  // A null format yields 0.
  EXPECT_EQ(guest.call_int("vsnprintf", {0, 100, 0, list}), 0);

  uint32_t buffer = guest.alloc(8 + kCanary, kFill);
  // With size 0, nothing is written even when the format is null.
  EXPECT_EQ(guest.call_int("vsnprintf", {buffer, 0, 0, list}), 0);
  EXPECT_EQ(as_text(guest.read(buffer, 8 + kCanary)), std::string(8 + kCanary, '\xAA'));
  // With a real buffer and a null format, the buffer still gets a NUL at buffer[0].
  EXPECT_EQ(guest.call_int("vsnprintf", {buffer, 8, 0, list}), 0);
  EXPECT_EQ(as_text(guest.read(buffer, 8 + kCanary)), expected_image("", 8));
}

// A buffer whose next byte is unmapped, and strings that end at the edge:
// a store past buffer[size - 1], or a read past a precision, faults.
TEST(Snprintf, TouchesNothingBeyondTheBufferOrThePrecision) {
  Guest guest;
  // The 8-byte buffer ends at the edge of mapped memory, so a store past buffer[7] faults.
  uint32_t buffer = guest.at_edge(std::string(8, '\xAA'));
  uint32_t format = guest.str("%20s|%d");
  uint32_t list = va_list_of(guest, {guest.str("abc"), 5});
  // The full output is 20 + 1 + 1 = 22 characters; only seven spaces and the NUL fit.
  EXPECT_EQ(guest.call_int("vsnprintf", {buffer, 8, format, list}), 22);
  EXPECT_EQ(guest.read_string(buffer), std::string(7, ' '));

  // "abcdef" is placed with no NUL, ending at the edge, so %.6s must stop reading after exactly
  // six bytes; 6 + 1 + 2 gives the result 9.
  uint32_t unterminated = guest.at_edge("abcdef");
  uint32_t out = guest.alloc(16);
  EXPECT_EQ(
      guest.call_int("snprintf", {out, 16, guest.str("%.6s|%.2s"), unterminated, unterminated}), 9);
  EXPECT_EQ(guest.read_string(out), "abcdef|ab");
}

TEST(Snprintf, StatusLineThroughTheVariadicEntry) {
  Guest guest;
  uint32_t format = guest.str("mouse=%d,%d  active=%d  q/esc quits");
  uint32_t buffer = guest.alloc(120 + kCanary, kFill);
  // The output has 32 characters; with 200 and 150, four more digits make 36.
  EXPECT_EQ(guest.call_int("snprintf", {buffer, 120, format, 0, 0, 3}), 32);
  EXPECT_EQ(as_text(guest.read(buffer, 120 + kCanary)),
            expected_image("mouse=0,0  active=3  q/esc quits", 120));
  EXPECT_EQ(guest.call_int("snprintf", {buffer, 120, format, 200, 150, 2}), 36);
  EXPECT_EQ(guest.read_string(buffer), "mouse=200,150  active=2  q/esc quits");
}

// vsprintf and sprintf assume a buffer of 65536 bytes: longer output is cut
// there like any overflow, and the result is still the full length.
TEST(Snprintf, UnsizedEntriesStopAt65535Characters) {
  constexpr uint32_t kAssumed = 65536;
  Guest guest;
  uint32_t format = guest.str("%70000d");
  // "%70000d" of 7 is 69999 spaces and a '7', so within 65536 bytes only 65535 spaces and a NUL
  // are stored, while the result stays 70000.
  std::string expected = expected_image(std::string(kAssumed - 1, ' '), kAssumed);

  // A fresh buffer for each entry point, so each image reflects only its own call.
  uint32_t buffer = guest.alloc(kAssumed + kCanary, kFill);
  EXPECT_EQ(guest.call_int("vsprintf", {buffer, format, va_list_of(guest, {7})}), 70000);
  EXPECT_EQ(as_text(guest.read(buffer, kAssumed + kCanary)), expected);

  buffer = guest.alloc(kAssumed + kCanary, kFill);
  EXPECT_EQ(guest.call_int("sprintf", {buffer, format, 7}), 70000);
  EXPECT_EQ(as_text(guest.read(buffer, kAssumed + kCanary)), expected);

  buffer = guest.alloc(16 + kCanary, kFill);
  // 48879 renders as "beef", giving the 8-character output "key=beef".
  EXPECT_EQ(guest.call_int("sprintf", {buffer, guest.str("%s=%x"), guest.str("key"), 48879}), 8);
  EXPECT_EQ(as_text(guest.read(buffer, 16 + kCanary)), expected_image("key=beef", 16));
}

// Widths, precisions and positions beyond INT_MAX saturate there: the
// result never wraps negative, only the buffer is written, and the
// characters that do not fit are counted without being produced one by one.
TEST(Snprintf, HugeWidthsAndPrecisionsSaturateAtIntMax) {
  struct Case {
    const char* format;
    std::vector<Arg> args;
    std::string_view stored;  // in a buffer of 8
  };
  const Case cases[] = {
      {"%2147483647d", {1}, "       "},
      {"%2147483647d|", {1}, "       "},
      {"%9999999999d", {1}, "       "},  // the width's digits saturate rather than wrap
      {"%-2147483647d|", {1}, "1      "},
      {"%02147483647d", {-1}, "-000000"},
      {"%+.2147483647d", {5}, "+000000"},
      {"%.4294967297d", {5}, "0000000"},
      {"%*d%*d", {INT_MAX, 1, INT_MAX, 1}, "       "},
      {"ab%-*s|", {INT_MAX, S("xy")}, "abxy   "},
      {"%2147483646d%s", {1, S("tail")}, "       "},
  };
  Guest guest;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    Formatted out = format_with(guest, c.format, c.args, 8);
    EXPECT_EQ(out.image, expected_image(c.stored, 8));
    EXPECT_EQ(out.result, INT_MAX);
  }
  uint32_t format = guest.str("%*s");
  uint32_t list = va_list_of(guest, {INT_MAX, guest.str("x")});
  // Even with a null buffer and the largest size, the count stops at INT_MAX.
  EXPECT_EQ(guest.call_int("vsnprintf", {0, 0xffffffff, format, list}), INT_MAX);
  // One short of saturation is still counted exactly.
  EXPECT_EQ(format_with(guest, "%2147483646d", {1}, 8).result, INT_MAX - 1);
}

TEST(Snprintf, RendersUnsignedDigitsWithoutATerminator) {
  struct Case {
    uint32_t value, base;
    int upper;
    const char* digits;
  };
  const Case cases[] = {
      {0, 10, 0, "0"},
      {0, 16, 1, "0"},
      {9, 10, 0, "9"},
      {10, 10, 0, "10"},
      {15, 16, 0, "f"},
      {16, 16, 0, "10"},
      {255, 16, 1, "FF"},
      {0xabcdef, 16, 0, "abcdef"},
      {1000000000, 10, 0, "1000000000"},
      {2147483648u, 10, 0, "2147483648"},
      {4294967295u, 10, 0, "4294967295"},
      {4294967295u, 16, 1, "FFFFFFFF"},
  };
  Guest guest;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.digits);
    // Scratch exactly as long as the digits, at the edge: no NUL and
    // nothing else may follow them.
    uint32_t scratch = guest.at_edge(std::string(std::strlen(c.digits), '\xAA'));
    uint32_t count = guest.alloc(4, kFill);
    guest.call("snbuf_render_unsigned",
               {scratch, count, c.value, c.base, static_cast<uint32_t>(c.upper)});
    EXPECT_EQ(guest.read_u32(count), std::strlen(c.digits));
    EXPECT_EQ(as_text(guest.read(scratch, static_cast<uint32_t>(std::strlen(c.digits)))), c.digits);
  }
}

// ---- Randomized comparison with a host model of the grammar ----

std::string in_base(uint64_t value, unsigned base, bool upper) {
  // Digits are produced least significant first and inserted at the front; the do-while gives "0"
  // for zero.
  const char* table = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string digits;
  do {
    digits.insert(digits.begin(), table[value % base]);
    value /= base;
  } while (value != 0);
  return digits;
}

// Precision pads the digits with zeros, so precision 0 leaves "0" as "0". Any width at or below
// the length, negative widths included, adds nothing. Otherwise the fill goes after for '-',
// becomes zeros between sign and digits for '0' without a precision, and goes before otherwise.
// For example, "%05d" of -42 gives "-" + "00" + "42".
std::string integer_layout(bool minus, bool zero, int64_t width, int64_t precision,
                           const std::string& sign, std::string digits) {
  if (precision > static_cast<int64_t>(digits.size()))
    digits.insert(0, static_cast<size_t>(precision) - digits.size(), '0');
  int64_t fill = width - static_cast<int64_t>(sign.size() + digits.size());
  if (fill <= 0) return sign + digits;
  std::string pad(static_cast<size_t>(fill), ' ');
  if (minus) return sign + digits + pad;
  if (zero && precision < 0) return sign + std::string(pad.size(), '0') + digits;
  return pad + sign + digits;
}

// The whole output of a format for the slots, as the grammar says; string
// arguments are looked up by their guest address (0 is the null string).
std::string model_output(std::string_view format, const std::vector<uint32_t>& slots,
                         const std::map<uint32_t, std::string>& strings) {
  // next indexes slots in the order directives take them, and i indexes the format.
  std::string out;
  size_t next = 0, i = 0;
  auto take = [&] { return slots.at(next++); };
  auto at = [&](char c) { return i < format.size() && format[i] == c; };
  // Accumulates digits without a cap, which suffices because generated widths and precisions stay
  // small.
  auto number = [&] {
    int64_t v = 0;
    while (i < format.size() && format[i] >= '0' && format[i] <= '9')
      v = v * 10 + (format[i++] - '0');
    return v;
  };
  while (i < format.size()) {
    if (format[i] != '%') {
      out += format[i++];
      continue;
    }
    ++i;
    bool minus = false, zero = false, plus = false;
    // '-', '0' and '+' may come in any order and may repeat.
    for (; at('-') || at('0') || at('+'); ++i)
      (format[i] == '-' ? minus : format[i] == '0' ? zero : plus) = true;
    // A '*' width is read as a signed 32-bit value, so the slot 0xFFFFFFF6 gives -10, which
    // integer_layout treats as no padding.
    int64_t width = at('*') ? (++i, static_cast<int32_t>(take())) : number();
    int64_t precision = -1;
    if (at('.')) {
      ++i;
      precision = at('*') ? (++i, static_cast<int32_t>(take())) : number();
      if (precision < 0) precision = -1;
    }
    bool wide = false;
    // "ll" reads a 64-bit integer; a single 'l' or 'z' is skipped, and only one modifier is taken.
    if (at('l') && i + 1 < format.size() && format[i + 1] == 'l') {
      wide = true;
      i += 2;
    } else if (at('l') || at('z')) {
      ++i;
    }
    // A format ending here writes nothing for the directive, although any '*' slots have already
    // been taken.
    if (i >= format.size()) break;
    char conversion = format[i++];
    // Reads the low word, plus the following slot as the high word for ll; conversions without ll
    // take one slot.
    auto take_integer = [&]() -> uint64_t {
      uint64_t low = take();
      return wide ? low | (uint64_t{take()} << 32) : low;
    };
    switch (conversion) {
      case '%':
        out += '%';
        break;
      case 'c':
        out += static_cast<char>(take() & 0xff);
        break;
      case 's': {
        uint32_t addr = take();
        // Addresses come from the strings map, so only the registered guest strings or 0 may
        // appear as %s arguments.
        std::string text = addr == 0 ? "(null)" : strings.at(addr);
        if (precision >= 0 && precision < static_cast<int64_t>(text.size())) text.resize(precision);
        std::string pad(std::max<int64_t>(0, width - static_cast<int64_t>(text.size())), ' ');
        out += minus ? text + pad : pad + text;
        break;
      }
      case 'd':
      case 'i': {
        uint64_t raw = take_integer();
        // Without ll the value is sign-extended from 32 bits; negating in unsigned arithmetic
        // gives INT64_MIN its true magnitude.
        int64_t value = wide ? static_cast<int64_t>(raw) : static_cast<int32_t>(raw);
        uint64_t magnitude = static_cast<uint64_t>(value);
        if (value < 0) magnitude = 0 - magnitude;
        std::string sign = value < 0 ? "-" : plus ? "+" : "";
        out += integer_layout(minus, zero, width, precision, sign, in_base(magnitude, 10, false));
        break;
      }
      case 'u':
      case 'x':
      case 'X': {
        // Unsigned conversions never get a sign, so '+' has no effect on them.
        unsigned base = conversion == 'u' ? 10 : 16;
        std::string digits = in_base(take_integer(), base, conversion == 'X');
        out += integer_layout(minus, zero, width, precision, "", digits);
        break;
      }
      case 'p':
        // %p ignores flags, width and precision, but with ll it still takes two slots.
        out += "0x" + in_base(take_integer(), 16, false);
        break;
      default:
        // Unknown conversions write '%' and the character and take no slot.
        out += '%';
        out += conversion;
    }
  }
  return out;
}

struct FuzzCase {
  std::string format;
  // The argument words in the order the directives take them, placed consecutively in guest
  // memory.
  std::vector<uint32_t> slots;
  uint32_t size = 0;
  // When true, address 0 is passed as the buffer.
  bool null_buffer = false;
};

using Rng = std::mt19937_64;

// Returns a value in [0, below); below must be nonzero.
uint32_t pick(Rng& rng, uint32_t below) {
  return static_cast<uint32_t>(rng() % below);
}

// A third of slots come from values near the signed and unsigned limits, a third are small signed
// numbers from -1000 to 1000, and a third are fully random.
uint32_t random_slot(Rng& rng) {
  static const uint32_t kSpecial[] = {0, 1, 7, 42, 255, 0x141, 0xffffffff, 0x7fffffff, 0x80000000};
  switch (pick(rng, 3)) {
    case 0:
      return kSpecial[pick(rng, std::size(kSpecial))];
    case 1:
      return static_cast<uint32_t>(static_cast<int32_t>(pick(rng, 2001)) - 1000);
    default:
      return static_cast<uint32_t>(rng());
  }
}

// An inclusive range as a two's complement word: (-40, 40) picks among 81 values.
uint32_t small_signed(Rng& rng, int low, int high) {
  return static_cast<uint32_t>(low + static_cast<int>(pick(rng, high - low + 1)));
}

// One directive with random flags, width, precision, length and
// conversion, and the slots that it takes.
void add_directive(Rng& rng, FuzzCase& c, const std::vector<uint32_t>& strings) {
  std::string d = "%";
  // Up to three flags, repeats allowed.
  for (uint32_t n = pick(rng, 4); n > 0; --n) d += "-0+"[pick(rng, 3)];
  // Case 2 leaves no width. The '*' slot is pushed before any precision or value slot, matching
  // the order in which the engine reads them.
  switch (pick(rng, 3)) {
    case 0:
      d += std::to_string(pick(rng, 41));
      break;
    case 1:
      d += '*';
      c.slots.push_back(small_signed(rng, -40, 40));
      break;
  }
  // Case 3 leaves no precision; a bare '.' means precision 0.
  switch (pick(rng, 4)) {
    case 0:
      d += '.';
      break;
    case 1:
      d += '.' + std::to_string(pick(rng, 31));
      break;
    case 2:
      d += ".*";
      c.slots.push_back(small_signed(rng, -5, 30));
      break;
  }
  static const char* const kLengths[] = {"", "", "", "l", "ll", "z"};
  std::string length = kLengths[pick(rng, std::size(kLengths))];
  d += length;
  // Repeated letters weight the handled conversions; the rest are characters the engine does not
  // recognise.
  static const char kConversions[] = "diuxXpcs%diuxXsq #ohnfegLjt!";
  char conversion = kConversions[pick(rng, sizeof kConversions - 1)];
  d += conversion;
  // Integer conversions and %p take a second slot for ll, as take_integer does; %c always takes
  // one slot, and unknown conversions or %% take none.
  if (std::string_view("diuxXp").find(conversion) != std::string_view::npos) {
    c.slots.push_back(random_slot(rng));
    if (length == "ll") c.slots.push_back(random_slot(rng));
  } else if (conversion == 'c') {
    c.slots.push_back(random_slot(rng));
  } else if (conversion == 's') {
    // One string argument in six is null.
    c.slots.push_back(pick(rng, 6) == 0 ? 0 : strings[pick(rng, strings.size())]);
  }
  c.format += d;
}

FuzzCase make_case(Rng& rng, const std::vector<uint32_t>& strings) {
  FuzzCase c;
  static const char kLiteral[] = "abc XYZ.-*09lz";
  // Up to six items, a third of them single literal characters.
  for (uint32_t n = pick(rng, 7); n > 0; --n) {
    if (pick(rng, 3) == 0) {
      c.format += kLiteral[pick(rng, sizeof kLiteral - 1)];
    } else {
      add_directive(rng, c, strings);
    }
  }
  // One case in ten is cut to a random prefix, which may end inside a directive; the unused slots
  // are harmless, because only what the model takes is compared.
  if (pick(rng, 10) == 0) c.format.resize(pick(rng, c.format.size() + 1));
  static const uint32_t kSizes[] = {0, 1, 2, 3, 8, 16, 64, 256};
  // Sizes never exceed 300, so buffer and canary fit in the block allocated below.
  c.size = pick(rng, 2) ? kSizes[pick(rng, std::size(kSizes))] : pick(rng, 301);
  c.null_buffer = pick(rng, 10) == 0;
  // Half of the null-buffer cases get a random size of up to 0xffffffff, which only the returned
  // count can reveal, since nothing may be stored.
  if (c.null_buffer && pick(rng, 2)) c.size = static_cast<uint32_t>(rng());
  return c;
}

// Prints the format, size, buffer kind and every slot so a failing case can be read from the
// report.
std::string describe(const FuzzCase& c) {
  std::string s = "format \"" + c.format + "\" size " + std::to_string(c.size) +
                  (c.null_buffer ? " null buffer" : "") + " slots";
  for (uint32_t slot : c.slots) s += " " + std::to_string(slot);
  return s;
}

TEST(Snprintf, RandomFormatsMatchTheModel) {
  const FuzzRun run("vsnprintf", 20260101, 3000);
  const uint64_t seed = run.seed, cases = run.cases;

  Guest guest;
  std::map<uint32_t, std::string> strings;
  std::vector<uint32_t> string_addrs;
  // Each text is stored in the guest and keyed by its address, so model_output can find a %s
  // argument by the slot value passed for it.
  for (const char* text : {"", "a", "hello", "(null)", "two words", "x\x01y", "0123456789abcdef"}) {
    uint32_t addr = guest.str(text);
    strings[addr] = text;
    string_addrs.push_back(addr);
  }
  constexpr uint32_t kMaxBuffer = 300;
  // Canaries before the buffer as well as after it.
  const uint32_t front = guest.alloc(kCanary + kMaxBuffer + kCanary);
  const uint32_t buffer = front + kCanary;
  const std::vector<uint8_t> front_canary(kCanary, kFill);
  const uint32_t format = guest.alloc(4096);
  // The slots block is passed directly as the argument list, so vsnprintf reads the words written
  // to it one after another.
  const uint32_t slots = guest.alloc(4096);
  const std::vector<uint8_t> blank(kMaxBuffer + kCanary, kFill);

  Rng rng(seed);
  int failures = 0;
  for (uint64_t n = 0; n < cases && failures < 5; ++n) {
    FuzzCase c = make_case(rng, string_addrs);
    guest.write(format,
                std::span(reinterpret_cast<const uint8_t*>(c.format.c_str()), c.format.size() + 1));
    for (size_t i = 0; i < c.slots.size(); ++i) guest.write_u32(slots + 4 * i, c.slots[i]);
    guest.write(front, front_canary);
    guest.write(buffer, blank);

    int32_t result =
        guest.call_int("vsnprintf", {c.null_buffer ? 0 : buffer, c.size, format, slots});
    // With a null buffer, only the 16 bytes at the buffer's address are read, and they must all
    // keep their fill.
    std::string image = as_text(guest.read(buffer, c.null_buffer ? kCanary : c.size + kCanary));

    std::string full = model_output(c.format, c.slots, strings);
    // What fits is at most size - 1 characters of the full output, and nothing when size is 0.
    std::string stored =
        full.substr(0, c.size == 0 ? 0 : std::min<size_t>(full.size(), c.size - 1));
    std::string expected = c.null_buffer ? expected_image("", 0) : expected_image(stored, c.size);
    // A change before the buffer replaces the image with a message, so the mismatch below reports
    // it.
    if (guest.read(front, kCanary) != front_canary)
      image = "(the canary before the buffer changed)";
    if (result != static_cast<int32_t>(full.size()) || image != expected) {
      ++failures;
      ADD_FAILURE() << "case " << n << ": " << describe(c) << "\n  result " << result << ", model "
                    << full.size() << "\n  image " << ::testing::PrintToString(image)
                    << "\n  model " << ::testing::PrintToString(expected);
    }
  }
}

}  // namespace
}  // namespace kivtest
