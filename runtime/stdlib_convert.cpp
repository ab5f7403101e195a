// Text to numbers, and absolute values. Each function has its own rule for
// the white space it skips, for signs and for prefixes. The integer
// conversions wrap modulo 2^32 and never report overflow; strtold builds its
// value digit by digit in long double and scales by repeated single
// operations, each step capped so that no input costs more than a few
// thousand operations.
#include <stddef.h>
#include <stdlib.h>

namespace {

// Scaling steps allowed for any exponent or fraction.
constexpr int kMaxScaleSteps = 1024;
// Where an exponent's value stops growing while its digits are read.
constexpr int kExponentLimit = 4096;

bool is_decimal(char c) {
  return c >= '0' && c <= '9';
}

// The digit's value (0-9, a-f, A-F), or -1 for a byte that is no digit:
// no letter beyond 'f' is a digit in any base.
int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_digit_below(char c, int base) {
  int digit = digit_value(c);
  return digit >= 0 && digit < base;
}

int at_most(int value, int limit) {
  return value < limit ? value : limit;
}

void set_end(char** end, const char* at) {
  if (end) *end = const_cast<char*>(at);
}

// An exponent introduced by marker (lower case; either case matches):
// an optional sign and decimal digits, the value saturating at
// kExponentLimit. Returns the end of the number and sets *exponent (0 when
// none). With no digit after the marker and sign, the number ends one byte
// before the first digit was expected: the marker itself counts as consumed
// when a sign follows it.
const char* read_exponent(const char* p, char marker, int* exponent) {
  *exponent = 0;
  if (*p != marker && *p != marker - ('a' - 'A')) return p;
  const char* q = p + 1;
  bool negative = *q == '-';
  if (*q == '+' || *q == '-') ++q;
  if (!is_decimal(*q)) return q - 1;
  int value = 0;
  for (; is_decimal(*q); ++q) value = at_most(value * 10 + (*q - '0'), kExponentLimit);
  *exponent = negative ? -value : value;
  return q;
}

long double scale_by_ten(long double sum, int exponent) {
  int steps = at_most(exponent < 0 ? -exponent : exponent, kMaxScaleSteps);
  for (int i = 0; i < steps; ++i) sum = exponent > 0 ? sum * 10 : sum / 10;
  return sum;
}

long double scale_by_two(long double sum, int exponent) {
  int steps = at_most(exponent < 0 ? -exponent : exponent, kMaxScaleSteps);
  for (int i = 0; i < steps; ++i) sum = exponent > 0 ? sum + sum : sum * 0.5L;
  return sum;
}

// Decimal digits, an optional fraction and an optional 'e' exponent.
// Returns the end of the number, or null when there is none.
const char* read_decimal(const char* p, long double* result) {
  long double sum = 0;
  const char* start = p;
  for (; is_decimal(*p); ++p) sum = sum * 10 + (*p - '0');
  if (p == start && !(p[0] == '.' && is_decimal(p[1]))) return nullptr;
  if (*p == '.') {
    int fraction_digits = 0;
    for (++p; is_decimal(*p); ++p) {
      sum = sum * 10 + (*p - '0');
      fraction_digits = at_most(fraction_digits + 1, kMaxScaleSteps);
    }
    for (int i = 0; i < fraction_digits; ++i) sum = sum / 10;
  }
  int exponent;
  p = read_exponent(p, 'e', &exponent);
  *result = scale_by_ten(sum, exponent);
  return p;
}

// Hexadecimal digits after the "0x", an optional fraction and an optional
// binary 'p' exponent. Returns the end of the number, or null when no digit
// came before or after the point.
const char* read_hexadecimal(const char* p, long double* result) {
  long double sum = 0;
  bool any_digit = false;
  for (; is_digit_below(*p, 16); ++p, any_digit = true) sum = sum * 16 + digit_value(*p);
  int fraction_digits = 0;
  if (*p == '.') {
    for (++p; is_digit_below(*p, 16); ++p, any_digit = true) {
      sum = sum * 16 + digit_value(*p);
      fraction_digits = at_most(fraction_digits + 1, kMaxScaleSteps);
    }
  }
  if (!any_digit) return nullptr;
  for (int i = 0; i < fraction_digits; ++i) sum = sum * 0.0625L;
  int exponent;
  p = read_exponent(p, 'p', &exponent);
  *result = scale_by_two(sum, exponent);
  return p;
}

bool is_float_space(char c) {
  return (c >= 9 && c <= 13) || c == ' ';
}

}  // namespace

extern "C" int atoi(const char* s) {
  if (!s) return 0;
  while (*s == '\t' || *s == '\n' || *s == ' ') ++s;
  bool negative = *s == '-';
  if (*s == '-' || *s == '+') ++s;
  unsigned value = 0;
  for (; is_decimal(*s); ++s) value = value * 10 + (unsigned)(*s - '0');
  return (int)(negative ? 0u - value : value);
}

extern "C" long atol(const char* s) {
  return atoi(s);
}

// No sign is accepted; base 0 picks 16 for "0x", 8 for a leading '0' and
// 10 otherwise. The end lies after any skipped space and consumed prefix.
extern "C" unsigned long strtoul(const char* s, char** end, int base) {
  if (!s) {
    set_end(end, nullptr);
    return 0;
  }
  while (*s == '\t' || *s == '\n' || *s == '\r' || *s == ' ') ++s;
  bool hex_prefix = s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
  if (base == 0) {
    base = hex_prefix ? 16 : s[0] == '0' ? 8 : 10;
    s += hex_prefix ? 2 : s[0] == '0' ? 1 : 0;
  } else if (base == 16 && hex_prefix) {
    s += 2;
  }
  unsigned long value = 0;
  for (; is_digit_below(*s, base); ++s) value = value * (unsigned long)base + digit_value(*s);
  set_end(end, s);
  return value;
}

extern "C" long strtol(const char* s, char** end, int base) {
  return (long)strtoul(s, end, base);
}

extern "C" long double strtold(const char* s, char** end) {
  if (!s) {
    set_end(end, nullptr);
    return 0;
  }
  const char* p = s;
  while (is_float_space(*p)) ++p;
  long double sign = *p == '-' ? -1 : 1;
  if (*p == '-' || *p == '+') ++p;
  long double sum;
  bool hex = p[0] == '0' && (p[1] == 'x' || p[1] == 'X');
  const char* stop = hex ? read_hexadecimal(p + 2, &sum) : read_decimal(p, &sum);
  if (!stop) {
    set_end(end, s);
    return 0;
  }
  set_end(end, stop);
  return sum * sign;
}

extern "C" double strtod(const char* s, char** end) {
  // Storing to memory is what rounds the x87 register to double; the
  // volatile store keeps the compiler's excess precision from skipping it.
  volatile double rounded = (double)strtold(s, end);
  return rounded;
}

extern "C" int abs(int v) {
  return v < 0 ? (int)(0u - (unsigned)v) : v;
}

extern "C" long labs(long v) {
  return abs((int)v);
}
