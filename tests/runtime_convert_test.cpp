// The numeric conversions in the real i386 code: white space, signs,
// prefixes, wrap-around and end pointers of the integer conversions; the
// x87 results of strtold bit for bit against a host model that performs the
// same single long double operations (the host's long double is the same
// 80-bit format); and strtod's one rounding to double.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>

#include "fuzz_settings.h"
#include "guest.h"

namespace kivtest {
namespace {

// Stored in the end slot before each call, so a slot still holding it afterwards shows the
// function never wrote an end.
constexpr uint32_t kUnset = 0xAAAAAAAA;  // an end pointer slot before the call

// The text and its NUL at the edge of mapped memory: reading past the NUL
// faults.
uint32_t place(Guest& guest, std::string_view text) {
  // The NUL lands on the last mapped byte, so a conversion that reads one byte too far faults
  // instead of seeing stray memory.
  return guest.at_edge(std::string(text) + '\0');
}

struct Converted {
  uint32_t value;
  // Signed and 64-bit, so an end before the text or a never-written slot gives a distinct offset
  // without wrapping.
  int64_t end;  // offset from the text, as the end pointer says
};

// Calls function(text, &end, base) and returns the value with end's offset; for "  0x10" in base 0
// that is 16 and 6.
Converted convert_integer(Guest& guest, const char* function, std::string_view text, int base) {
  uint32_t addr = place(guest, text);
  uint32_t end = guest.alloc(4);
  guest.write_u32(end, kUnset);
  uint32_t value = guest.call(function, {addr, end, static_cast<uint32_t>(base)});
  return {value, static_cast<int64_t>(guest.read_u32(end)) - addr};
}

TEST(Convert, AtoiSkipsTabNewlineAndSpaceOnlyAndWraps) {
  struct Case {
    const char* text;
    int32_t value;
  };
  // Only tab, newline and space are skipped, so "\r5" and "\v5" give 0; one sign only; values wrap
  // modulo 2^32, so 4294967297 (2^32 + 1) gives 1.
  const Case cases[] = {
      {"  -42x", -42},
      {"\t\n 7", 7},
      {"\r5", 0},
      {"\v5", 0},
      {"+-5", 0},
      {"- 5", 0},
      {"+12", 12},
      {"", 0},
      {"0x10", 0},
      {"2147483647", INT_MAX},
      {"2147483648", INT_MIN},
      {"-2147483648", INT_MIN},
      {"4294967297", 1},
      {"-0", 0},
  };
  Guest guest;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.text)));
    EXPECT_EQ(guest.call_int("atoi", {place(guest, c.text)}), c.value);
    EXPECT_EQ(guest.call_int("atol", {place(guest, c.text)}), c.value);
  }
  // A null text gives 0 instead of faulting.
  EXPECT_EQ(guest.call_int("atoi", {0}), 0);
  EXPECT_EQ(guest.call_int("atol", {0}), 0);
}

// Neither function takes a sign, so "-5" and "+5" give 0 with end 0; white space is tab, newline,
// carriage return and space but not vertical tab, and the end moves past it even with no digits,
// as "  xyz" ends at 2.
TEST(Convert, StrtoulAndStrtolShareBasesPrefixesWrapAndEnds) {
  struct Case {
    const char* text;
    int base;
    uint32_t value;
    int64_t end;
  };
  // Base 0 picks 16 after 0x, 8 after a lone 0, else 10: "09" stops at the 9 with end 1, and "0xg"
  // ends after the x at 2; base 16 skips one prefix only, so "0x0x1" ends at 3.
  const Case cases[] = {
      {"-5", 10, 0, 0},
      {"+5", 10, 0, 0},
      {"4294967295", 10, 0xffffffff, 10},
      {"4294967296", 10, 0, 10},
      {"99999999999", 10, static_cast<uint32_t>(99999999999), 11},
      {"123456789a", 16, 0x3456789a, 10},
      {"\t\n\r 12", 10, 12, 6},
      {"  xyz", 10, 0, 2},
      {"\v12", 10, 0, 0},
      {"0x1F", 0, 31, 4},
      {"0X1f", 16, 31, 4},
      {"  0x10", 0, 16, 6},
      {"017", 0, 15, 3},
      {"09", 0, 0, 1},
      {"0", 0, 0, 1},
      {"0xg", 0, 0, 2},
      {"0x", 16, 0, 2},
      {"0x0x1", 16, 0, 3},
      {"0x1F", 10, 0, 1},
      {"0x1F", 8, 0, 1},
      {"-0x10", 16, 0, 0},
      {"zz", 36, 0, 0},
      {"fFg", 16, 255, 2},
      {"777", 8, 511, 3},
      {"1021", 2, 2, 2},
      {"12", 1, 0, 0},
      {"12", -3, 0, 0},
  };
  Guest guest;
  for (const Case& c : cases) {
    for (const char* function : {"strtoul", "strtol"}) {
      SCOPED_TRACE(std::string(function) + " " + ::testing::PrintToString(std::string(c.text)) +
                   " base " + std::to_string(c.base));
      Converted out = convert_integer(guest, function, c.text, c.base);
      EXPECT_EQ(out.value, c.value);
      EXPECT_EQ(out.end, c.end);
    }
  }
  // strtol returns the same 32 bits, so 4294967295 reads as -1 through call_int.
  EXPECT_EQ(guest.call_int("strtol", {place(guest, "4294967295"), 0, 10}), -1);
  EXPECT_EQ(guest.call("strtoul", {place(guest, "12"), 0, 10}), 12u);  // no end pointer

  uint32_t end = guest.alloc(4);
  for (const char* function : {"strtoul", "strtol"}) {
    guest.write_u32(end, kUnset);
    // A null text converts to 0 and stores a null end over kUnset.
    EXPECT_EQ(guest.call(function, {0, end, 10}), 0u);
    EXPECT_EQ(guest.read_u32(end), 0u) << function << " of a null string";
  }
}

TEST(Convert, AbsReturnsTheMostNegativeValueUnchanged) {
  Guest guest;
  for (int32_t v : {0, 5, -5, INT_MAX, -INT_MAX, INT_MIN}) {
    // INT_MIN has no positive 32-bit counterpart, so abs and labs return it unchanged; std::abs is
    // not called on it because the host negation would overflow.
    int32_t expected = v == INT_MIN ? INT_MIN : std::abs(v);
    EXPECT_EQ(guest.call_int("abs", {static_cast<uint32_t>(v)}), expected) << v;
    EXPECT_EQ(guest.call_int("labs", {static_cast<uint32_t>(v)}), expected) << v;
  }
}

// ---- strtold and strtod ----

struct Parsed {
  long double value;
  int64_t end;  // offset of the end pointer from the text
};

// Compares the ten bytes of the x87 80-bit format and ignores the padding of the host's long
// double; -0 and +0 differ here.
bool same_bits(long double a, long double b) {
  return std::memcmp(&a, &b, 10) == 0;
}

std::string show(long double v) {
  unsigned char raw[10];
  std::memcpy(raw, &v, sizeof raw);
  std::ostringstream out;
  out << std::setprecision(21) << v << " [";
  for (int i = 9; i >= 0; --i) out << std::hex << std::setw(2) << std::setfill('0') << int{raw[i]};
  return out.str() + "]";
}

Parsed guest_parse(Guest& guest, const char* function, std::string_view text) {
  uint32_t addr = place(guest, text);
  uint32_t end = guest.alloc(4);
  guest.write_u32(end, kUnset);
  long double value = guest.call_float(function, {addr, end});
  return {value, static_cast<int64_t>(guest.read_u32(end)) - addr};
}

// The host model: the same grammar with the same long double operations in
// the same order; the processor's defaults (64-bit precision, round to
// nearest) are those of the emulated one.
class NumberModel {
 public:
  explicit NumberModel(std::string_view text) : text_(text) {}

  // Skips bytes 9 to 13 and space, takes one sign, then reads a hex or decimal body. A failed body
  // gives +0 with end 0, before any skipped space, so " ." yields offset 0.
  Parsed parse() {
    while ((at(i_) >= 9 && at(i_) <= 13) || at(i_) == ' ') ++i_;
    long double sign = 1;
    if (at(i_) == '-' || at(i_) == '+') sign = at(i_++) == '-' ? -1 : 1;
    bool ok = at(i_) == '0' && (at(i_ + 1) == 'x' || at(i_ + 1) == 'X') ? hexadecimal() : decimal();
    if (!ok) return {0.0L, 0};
    // The sign multiplies the sum last, so "-0" gives -0.0L.
    return {sum_ * sign, static_cast<int64_t>(i_)};
  }

 private:
  static constexpr int kCap = 1024;

  char at(size_t i) const { return i < text_.size() ? text_[i] : '\0'; }
  static bool decimal_digit(char c) { return c >= '0' && c <= '9'; }
  static int hex_digit(char c) {
    if (decimal_digit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  bool decimal() {
    size_t first = i_;
    while (decimal_digit(at(i_))) sum_ = sum_ * 10 + (at(i_++) - '0');
    // A number with no integer digits still counts when the point has a digit after it: ".5"
    // converts, but " ." and "-.e1" do not.
    if (i_ == first && !(at(i_) == '.' && decimal_digit(at(i_ + 1)))) return false;
    if (at(i_) == '.') {
      ++i_;
      int k = 0;
      while (decimal_digit(at(i_))) {
        sum_ = sum_ * 10 + (at(i_++) - '0');
        // Every fraction digit joins the sum, but only the first 1024 are divided back out.
        if (k < kCap) ++k;
      }
      // One rounded division by ten per digit: 12.5 becomes 125, then 125 / 10.
      for (int n = 0; n < k; ++n) sum_ = sum_ / 10;
    }
    long e = exponent('e', 'E');
    // One factor of ten per exponent unit, at most kCap of them: 1e9999 takes 1024
    // multiplications, the times_ten(1.0L, 1024) of the table.
    for (long n = 0; n < std::min(std::labs(e), long{kCap}); ++n)
      sum_ = e > 0 ? sum_ * 10 : sum_ / 10;
    return true;
  }

  bool hexadecimal() {
    // Skips the prefix; with no hex digit before or after the point, the whole number fails, so
    // "0x", "0xg" and "0x.p1" end at 0.
    i_ += 2;
    bool any = false;
    for (; hex_digit(at(i_)) >= 0; any = true) sum_ = sum_ * 16 + hex_digit(at(i_++));
    long f = 0;
    if (at(i_) == '.') {
      for (++i_; hex_digit(at(i_)) >= 0; any = true, ++f) sum_ = sum_ * 16 + hex_digit(at(i_++));
    }
    if (!any) return false;
    // Each fraction hex digit is undone by a multiplication by 1/16, exact in binary: 0x1.8 is 24
    // times 0.0625, or 1.5.
    for (long n = 0; n < std::min(f, long{kCap}); ++n) sum_ = sum_ * 0.0625L;
    long e = exponent('p', 'P');
    for (long n = 0; n < std::min(std::labs(e), long{kCap}); ++n)
      sum_ = e > 0 ? sum_ + sum_ : sum_ * 0.5L;
    return true;
  }

  // The exponent after a marker; without digits it is not taken and the
  // number ends just before where the first digit was expected.
  long exponent(char lower, char upper) {
    if (at(i_) != lower && at(i_) != upper) return 0;
    size_t digits = i_ + 1;
    bool negative = at(digits) == '-';
    if (at(digits) == '-' || at(digits) == '+') ++digits;
    if (!decimal_digit(at(digits))) {
      // Backs up one from the expected digit: "1e" ends at 1, before the e, while "1e+x" ends at
      // 2, after the e.
      i_ = digits - 1;
      return 0;
    }
    long e = 0;
    // Saturates at 4096 so that long exponent strings cannot overflow long; the scaling loops
    // still stop at kCap.
    for (i_ = digits; decimal_digit(at(i_)); ++i_) e = std::min(e * 10 + (at(i_) - '0'), 4096L);
    return negative ? -e : e;
  }

  std::string_view text_;
  size_t i_ = 0;
  long double sum_ = 0;
};

Parsed model_parse(std::string_view text) {
  return NumberModel(text).parse();
}

long double times_ten(long double v, int times) {
  for (int i = 0; i < times; ++i) v = v * 10;
  return v;
}

TEST(Convert, StrtoldFormsAndEnds) {
  struct Case {
    const char* text;
    long double value;
    int64_t end;
  };
  // Leading zeros in an exponent keep it small, so -1e0000000000000000003 is -1000. Neither inf
  // nor nan is read, nor the byte 1, which is not white space; each gives +0 with end 0.
  const Case cases[] = {
      {"12.5", 12.5L, 4},
      {"  -3.25e2x", -325.0L, 9},
      {"5.", 5.0L, 2},
      {"5.e1", 50.0L, 4},
      {".5", 0.5L, 2},
      {"\t\n\v\f\r 7", 7.0L, 7},
      {"1e", 1.0L, 1},
      {"1e+", 1.0L, 2},
      {"1e+x", 1.0L, 2},
      {"2E-1", 2.0L / 10, 4},
      {"-1e0000000000000000003", -1000.0L, 22},
      {"0x1.8p1", 3.0L, 7},
      {"0X1P4", 16.0L, 5},
      {"0x.8", 0.5L, 4},
      {"0x1p-2", 0.25L, 6},
      {"0x1pz", 1.0L, 3},
      {"0x1p+", 1.0L, 4},
      {"-0", -0.0L, 2},
      {"1e9999", times_ten(1.0L, 1024), 6},
      // No conversion: +0 with the end at the start, before any space.
      {" .", 0.0L, 0},
      {"-.e1", 0.0L, 0},
      {"0x", 0.0L, 0},
      {"0xg", 0.0L, 0},
      {"0x.p1", 0.0L, 0},
      {"inf", 0.0L, 0},
      {"-nan", 0.0L, 0},
      {"+-1", 0.0L, 0},
      {"\x01"
       "7",
       0.0L, 0},
      {"", 0.0L, 0},
  };
  Guest guest;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.text)));
    Parsed out = guest_parse(guest, "strtold", c.text);
    EXPECT_TRUE(same_bits(out.value, c.value)) << show(out.value) << " expected " << show(c.value);
    EXPECT_EQ(out.end, c.end);
  }
  uint32_t end = guest.alloc(4);
  guest.write_u32(end, kUnset);
  // A null text gives +0 and stores a null end.
  EXPECT_TRUE(same_bits(guest.call_float("strtold", {0, end}), 0.0L));
  EXPECT_EQ(guest.read_u32(end), 0u);
  EXPECT_TRUE(same_bits(guest.call_float("strtold", {place(guest, "0x10"), 0}), 16.0L));
}

// Exponents saturate at 4096 and scale at most 1024 steps; fraction digits
// count at most 1024 divisions. Each capped form equals its capped twin.
TEST(Convert, StrtoldCapsItsScalingSteps) {
  // 1101 fraction digits, of which only 1024 are divided out, turn the sum 1 into 1e-1024; the hex
  // pair stops at 1024 multiplications by 1/16, and 3e-5000 and 0x1p-4097 are also cut to 1024
  // steps.
  const std::string tiny_fraction = "0." + std::string(1100, '0') + "1";
  const std::pair<std::string, std::string> twins[] = {
      {"1e99999999999999999999", "1e1024"},
      {"3e-5000", "3e-1024"},
      {"0x1p99999", "0x1p1024"},
      {"0x1p-4097", "0x1p-1024"},
      {tiny_fraction, "1e-1024"},
      {"0x0." + std::string(1100, '0') + "1", "0x0." + std::string(1023, '0') + "1"},
  };
  Guest guest;
  for (const auto& [capped, twin] : twins) {
    SCOPED_TRACE(capped.substr(0, 40));
    Parsed a = guest_parse(guest, "strtold", capped);
    Parsed b = guest_parse(guest, "strtold", twin);
    EXPECT_TRUE(same_bits(a.value, b.value)) << show(a.value) << " vs " << show(b.value);
    // 1e-1024 and 2^-1024 lie well inside the 80-bit range, so the capped values stay nonzero.
    EXPECT_NE(a.value, 0.0L);
    // The end still covers every character, even where scaling stopped early.
    EXPECT_EQ(a.end, static_cast<int64_t>(capped.size()));
  }
}

// strtod takes the long double result and rounds it to double, so 0.1 is expected as 1/10 in long
// double, then rounded.
TEST(Convert, StrtodRoundsOnceToDouble) {
  struct Case {
    const char* text;
    double value;
  };
  // 0x0.00000000000004 is 4 times 16^-14, or 2^-54, so with p-1020 it is 2^-1074; the 02 form is
  // 2^-1075, midway to 0, and 03 is 1.5 times 2^-1074, which rounds up. 0x1.fffffffffffff8 is 2 -
  // 2^-53, midway between 2 - 2^-52 and 2.
  const Case cases[] = {
      {"1e9999", HUGE_VAL},
      {"-1e9999", -HUGE_VAL},
      {"1e-9999", 0.0},
      {"-0", -0.0},
      {"0.1", static_cast<double>(1.0L / 10)},
      {"0x0.00000000000004p-1020", 0x1p-1074},  // the least subnormal
      {"0x0.00000000000002p-1020", 0.0},        // half of it, a tie, rounds to even
      {"0x0.00000000000003p-1020", 0x1p-1074},
      {"0x1.fffffffffffff8p0", 2.0},  // the tie rounds to even
  };
  Guest guest;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Parsed out = guest_parse(guest, "strtod", c.text);
    EXPECT_TRUE(same_bits(out.value, static_cast<long double>(c.value))) << show(out.value);
    EXPECT_EQ(out.end, static_cast<int64_t>(std::strlen(c.text)));
  }
}

// ---- Randomized comparison with the host model ----

using Rng = std::mt19937_64;

uint32_t pick(Rng& rng, uint32_t below) {
  return static_cast<uint32_t>(rng() % below);
}

void add_digits(Rng& rng, std::string& s, uint32_t count, bool hex) {
  static const char kHex[] = "0123456789abcdefABCDEF";
  // sizeof kHex - 1 leaves out the NUL, so any of the 22 characters, including both cases of a to
  // f, can be drawn.
  for (; count > 0; --count)
    s += hex ? kHex[pick(rng, sizeof kHex - 1)] : char('0' + pick(rng, 10));
}

// Mostly short numbers, sometimes over a thousand digits, with every part
// optional and sometimes malformed.
std::string random_number(Rng& rng) {
  // Repeated empty entries weight the common forms: half the texts have no leading space and two
  // in five no sign; "+-" supplies two signs in a row.
  static const char* const kSpaces[] = {"", "", "", " ", "\t\n\v\f\r ", "\x01"};
  static const char* const kSigns[] = {"", "", "-", "+", "+-"};
  static const char* const kTails[] = {"", "", "x", ".", "e", "p", "5", " 1"};
  std::string s =
      std::string(kSpaces[pick(rng, std::size(kSpaces))]) + kSigns[pick(rng, std::size(kSigns))];
  bool hex = pick(rng, 4) == 0;
  if (hex) s += pick(rng, 2) ? "0x" : "0X";
  // One count in 20 is 1000 to 1099 digits, enough for a fraction to pass the 1024-division cap;
  // otherwise the count is 0 to 21.
  auto length = [&] { return pick(rng, 20) == 0 ? 1000 + pick(rng, 100) : pick(rng, 22); };
  add_digits(rng, s, length(), hex);
  if (pick(rng, 2)) {
    s += '.';
    add_digits(rng, s, length(), hex);
  }
  if (pick(rng, 2)) {
    static const char* const kMarkers[] = {"e", "E", "p", "P"};
    // A random case bit is offset by 2 for hex, so hex numbers get p or P and decimal ones get e
    // or E.
    s += kMarkers[pick(rng, 2) + (hex ? 2 : 0)];
    static const char* const kExponentSigns[] = {"", "+", "-"};
    s += kExponentSigns[pick(rng, 3)];
    add_digits(rng, s, pick(rng, 6), false);
  }
  return s + kTails[pick(rng, std::size(kTails))];
}

TEST(Convert, RandomStrtoldMatchesTheModel) {
  const FuzzRun run("strtold/strtod", 20260102, 2000);
  const uint64_t seed = run.seed, cases = run.cases;

  Guest guest;
  // The longest text (6 spaces, 2 signs, a 2-byte prefix, two runs of 1099 digits, a point, a
  // marker, a sign, 5 digits and a 2-byte tail) is 2218 bytes plus the NUL, within 4096.
  const uint32_t text = guest.alloc(4096);
  const uint32_t end = guest.alloc(4);
  Rng rng(seed);
  int failures = 0;
  // Stops after five failures so that a systematic mismatch does not flood the log.
  for (uint64_t n = 0; n < cases && failures < 5; ++n) {
    std::string s = random_number(rng);
    guest.write(text, std::span(reinterpret_cast<const uint8_t*>(s.c_str()), s.size() + 1));
    Parsed model = model_parse(s);
    // Rounded once on the host to double and widened back, so it compares bit for bit with
    // strtod's long double result.
    long double rounded = static_cast<double>(model.value);
    for (const char* function : {"strtold", "strtod"}) {
      guest.write_u32(end, kUnset);
      long double value = guest.call_float(function, {text, end});
      int64_t end_offset = static_cast<int64_t>(guest.read_u32(end)) - text;
      long double expected = function == std::string_view("strtod") ? rounded : model.value;
      if (!same_bits(value, expected) || end_offset != model.end) {
        ++failures;
        ADD_FAILURE() << "case " << n << ": " << function << " of "
                      << ::testing::PrintToString(s.substr(0, 80)) << " (" << s.size()
                      << " bytes)\n  guest " << show(value) << " end " << end_offset << "\n  model "
                      << show(expected) << " end " << model.end;
      }
    }
  }
}

// ---- Randomized integer conversions against models of their rules ----

// The conversions' own digits: 0-9 and a-f in either case, in every base.
int model_digit(char c) {
  // Letters past f are never digits, even in base 36, so "zz" in base 36 converts nothing.
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Relies on s[s.size()] being the NUL to stop every loop; unsigned negation turns -2147483648 into
// INT_MIN without overflow.
int32_t model_atoi(const std::string& s) {
  size_t i = 0;
  while (s[i] == '\t' || s[i] == '\n' || s[i] == ' ') ++i;
  bool negative = s[i] == '-';
  if (s[i] == '-' || s[i] == '+') ++i;
  uint32_t value = 0;
  for (; s[i] >= '0' && s[i] <= '9'; ++i) value = value * 10 + static_cast<uint32_t>(s[i] - '0');
  return static_cast<int32_t>(negative ? 0u - value : value);
}

// No sign is taken, so the end stays after the white space; base 0 consumes a lone 0 before
// reading octal, which is why "0" ends at 1.
Converted model_strtoul(const std::string& s, int base) {
  size_t i = 0;
  while (s[i] == '\t' || s[i] == '\n' || s[i] == '\r' || s[i] == ' ') ++i;
  bool x_follows = s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X');
  if (base == 0 && s[i] == '0') {
    base = x_follows ? 16 : 8;
    i += x_follows ? 2 : 1;
  } else if (base == 0) {
    base = 10;
  } else if (base == 16 && x_follows) {
    i += 2;
  }
  uint32_t value = 0;
  // A digit counts only if it is below the base, so base 1 and negative bases read nothing;
  // unsigned arithmetic wraps the value modulo 2^32.
  for (; model_digit(s[i]) >= 0 && model_digit(s[i]) < base; ++i)
    value = value * static_cast<uint32_t>(base) + static_cast<uint32_t>(model_digit(s[i]));
  return {value, static_cast<int64_t>(i)};
}

// White space of every kind, signs, prefixes, digits of every base and
// bytes that are none, long enough to wrap now and then.
std::string random_integer_text(Rng& rng) {
  static const char* const kPieces[] = {" ", "\t", "\n", "\r", "\v", "+", "-", "0", "0x",   "0X",
                                        "x", "1",  "7",  "9",  "a",  "F", "g", "z", "\xff", "."};
  std::string s;
  // The first six pieces are white space and +, the first ten add -, 0 and both prefixes, and the
  // trailing ones may be any of the twenty.
  for (uint32_t n = pick(rng, 4); n > 0; --n) s += kPieces[pick(rng, 6)];
  for (uint32_t n = pick(rng, 3); n > 0; --n) s += kPieces[pick(rng, 10)];
  // One text in eight gets 10 to 29 digits, enough to wrap 32 bits; half the texts use hex digits.
  add_digits(rng, s, pick(rng, 8) == 0 ? 10 + pick(rng, 20) : pick(rng, 12), pick(rng, 2) == 0);
  for (uint32_t n = pick(rng, 3); n > 0; --n) s += kPieces[pick(rng, std::size(kPieces))];
  return s;
}

int random_base(Rng& rng) {
  static const int kBases[] = {0, 0, 10, 16, 8, 2, 1, 36, -3};
  // Three draws in four take a listed base, among them 1 and -3, which read no digits; the rest
  // take any base from 0 to 39.
  return pick(rng, 4) ? kBases[pick(rng, std::size(kBases))] : static_cast<int>(pick(rng, 40));
}

// A text at a page end (reading past its NUL faults), and an end-pointer
// slot between canaries that only the four bytes of the slot may change.
class IntegerCase {
 public:
  static constexpr uint32_t kTextRoom = 256;
  explicit IntegerCase(Guest& guest)
      : guest_(guest),
        text_end_(guest.at_edge(std::string(kTextRoom, 0)) + kTextRoom),
        slot_(guest.alloc(12)) {}

  uint32_t put(const std::string& text) {
    // Right-aligns the text so that its NUL is the page's last byte, and resets all three slot
    // words to kUnset.
    uint32_t at = text_end_ - static_cast<uint32_t>(text.size() + 1);
    guest_.write(at, std::span(reinterpret_cast<const uint8_t*>(text.c_str()), text.size() + 1));
    for (uint32_t i = 0; i < 3; ++i) guest_.write_u32(slot_ + 4 * i, kUnset);
    return at;
  }
  uint32_t end_slot() const { return slot_ + 4; }
  int64_t end_offset(uint32_t text) {
    return static_cast<int64_t>(guest_.read_u32(slot_ + 4)) - text;
  }
  bool canaries_kept() {
    return guest_.read_u32(slot_) == kUnset && guest_.read_u32(slot_ + 8) == kUnset;
  }

 private:
  Guest& guest_;
  uint32_t text_end_;
  uint32_t slot_;
};

TEST(Convert, RandomIntegerConversionsMatchTheModels) {
  const FuzzRun run("strtoul/strtol/atoi/atol", 20260517, 3000);
  const uint64_t seed = run.seed, cases = run.cases;

  Guest guest;
  IntegerCase slot(guest);
  Rng rng(seed);
  int failures = 0;
  for (uint64_t n = 0; n < cases && failures < 5; ++n) {
    std::string s = random_integer_text(rng);
    const int base = random_base(rng);
    std::string what = "case " + std::to_string(n) + ": " + ::testing::PrintToString(s) + " base " +
                       std::to_string(base);
    Converted model = model_strtoul(s, base);
    for (const char* function : {"strtoul", "strtol"}) {
      uint32_t text = slot.put(s);
      uint32_t value = guest.call(function, {text, slot.end_slot(), static_cast<uint32_t>(base)});
      int64_t end = slot.end_offset(text);
      if (value != model.value || end != model.end || !slot.canaries_kept()) {
        ++failures;
        ADD_FAILURE() << what << ": " << function << " gave " << value << " end " << end
                      << ", the model " << model.value << " end " << model.end
                      << (slot.canaries_kept() ? "" : "; a canary beside the end slot changed");
      }
    }
    for (const char* function : {"atoi", "atol"}) {
      int32_t value = guest.call_int(function, {slot.put(s)});
      if (value != model_atoi(s)) {
        ++failures;
        ADD_FAILURE() << what << ": " << function << " gave " << value << ", the model "
                      << model_atoi(s);
      }
    }
  }
}

}  // namespace
}  // namespace kivtest
