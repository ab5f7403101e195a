// The buffer formatting engine: vsnprintf formats into a caller's array,
// snprintf, vsprintf and sprintf are entries to it. It stands alone: it
// measures strings and renders digits itself, calls nothing outside this
// file, keeps nothing between calls and stores nothing outside
// buffer[0 .. size-1]. The result is the length that the whole output would
// have had, saturating at INT_MAX.
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "internal/snbuf.h"

namespace {

constexpr int kMaxPosition = __INT_MAX__;
// The size that vsprintf and sprintf assume for their buffer.
constexpr size_t kUnsizedBuffer = 65536;
// Room for the longest rendering of a 64-bit value: 20 decimal digits.
constexpr int kScratchSize = 20;

// Where the output goes. position counts every character produced, stored
// or not; it saturates at kMaxPosition so that it never wraps negative.
struct sink {
  char* buffer;
  size_t size;
  int position;
};

// One directive, from its '%' to its conversion character.
struct directive {
  bool minus, zero, plus;
  bool wide;      // ll: the argument is 64 bits wide, two slots, low word first
  int width;      // 0 when absent; negative only through '*'
  int precision;  // negative when absent
  char conversion;
};

// The character at the current position is stored only while one byte is
// left for the NUL after it.
bool has_room(const sink* out) {
  return out->buffer && out->position < kMaxPosition && (size_t)out->position + 1 < out->size;
}

void advance(sink* out, uint64_t count) {
  uint64_t next = (uint64_t)out->position + count;
  out->position = next > (uint64_t)kMaxPosition ? kMaxPosition : (int)next;
}

void put(sink* out, char c) {
  if (has_room(out)) out->buffer[out->position] = c;
  advance(out, 1);
}

// count > 0 copies of c. Once the buffer is full the rest is only
// counted, so a huge width costs no more than the buffer.
__attribute__((noinline)) void put_run(sink* out, char c, int64_t count) {
  for (; count > 0 && has_room(out); --count) put(out, c);
  if (count > 0) advance(out, (uint64_t)count);
}

// count copies of c, none when count <= 0: the common case, decided here
// without a call (each call saves registers, and stores cost).
inline void put_fill(sink* out, char c, int64_t count) {
  if (count > 0) put_run(out, c, count);
}

// The part that fits is copied with the position kept in a register and
// stored once: under emulation each store counts.
void put_text(sink* out, const char* text, uint32_t n) {
  if (has_room(out)) {
    size_t room = out->size - 1 - (size_t)out->position;
    size_t fits = n < room ? n : room;
    char* to = out->buffer + out->position;
    for (size_t i = 0; i < fits; ++i) to[i] = text[i];
  }
  advance(out, n);
}

// The NUL goes right after the output, or in the last byte when the
// output did not fit. Size 0 and a null buffer receive nothing.
void terminate(sink* out) {
  if (!out->buffer || out->size == 0) return;
  size_t at = (size_t)out->position < out->size ? (size_t)out->position : out->size - 1;
  out->buffer[at] = '\0';
}

// A run of decimal digits; a value beyond the int range saturates.
int read_count(const char** format) {
  const char* f = *format;
  int value = 0;
  for (; *f >= '0' && *f <= '9'; ++f) {
    int digit = *f - '0';
    value = value > (kMaxPosition - digit) / 10 ? kMaxPosition : value * 10 + digit;
  }
  *format = f;
  return value;
}

// Reads flags, width, precision and length modifier after a '%', taking
// the arguments of any '*' on the way. Returns the address of the
// conversion character: the NUL when the format ends inside the directive.
const char* read_directive(const char* f, directive* d, va_list* args) {
  *d = directive{false, false, false, false, 0, -1, 0};
  for (;; ++f) {
    if (*f == '-')
      d->minus = true;
    else if (*f == '0')
      d->zero = true;
    else if (*f == '+')
      d->plus = true;
    else
      break;
  }
  if (*f == '*') {
    d->width = va_arg(*args, int);
    ++f;
  } else {
    d->width = read_count(&f);
  }
  if (*f == '.') {
    ++f;
    if (*f == '*') {
      d->precision = va_arg(*args, int);
      ++f;
    } else {
      d->precision = read_count(&f);
    }
    if (d->precision < 0) d->precision = -1;
  }
  if (f[0] == 'l' && f[1] == 'l') {
    d->wide = true;
    f += 2;
  } else if (*f == 'l' || *f == 'z') {
    ++f;
  }
  d->conversion = *f;
  return f;
}

void reverse(char* digits, int count) {
  for (int i = 0, j = count - 1; i < j; ++i, --j) {
    char c = digits[i];
    digits[i] = digits[j];
    digits[j] = c;
  }
}

const char* digit_table(int upper) {
  return upper ? "0123456789ABCDEF" : "0123456789abcdef";
}

// Divides *value by base (at most 16) in 16-bit steps, so that a 64-bit
// value needs no 64-bit division routine; returns the remainder.
unsigned divide_wide(uint64_t* value, unsigned base) {
  uint64_t quotient = 0;
  unsigned remainder = 0;
  for (int shift = 48; shift >= 0; shift -= 16) {
    unsigned part = (remainder << 16) | (unsigned)((*value >> shift) & 0xffff);
    quotient |= (uint64_t)(part / base) << shift;
    remainder = part % base;
  }
  *value = quotient;
  return remainder;
}

// Digits of a value of any width: 32-bit values go through the engine's
// renderer, wider ones (only under ll) through the same steps in 64 bits.
void render(char* scratch, int* count, uint64_t value, unsigned base, int upper) {
  if (value >> 32 == 0) {
    snbuf_render_unsigned(scratch, count, (unsigned)value, base, upper);
    return;
  }
  int n = 0;
  while (value != 0) scratch[n++] = digit_table(upper)[divide_wide(&value, base)];
  reverse(scratch, n);
  *count = n;
}

// Sign, precision zeros, digits and fill, in the order the flags choose.
// The lengths are added in 64 bits: a width or precision near INT_MAX
// must not wrap.
void put_integer(sink* out, const directive* d, char sign, uint64_t magnitude, unsigned base,
                 int upper) {
  char digits[kScratchSize];
  int count;
  if (magnitude >> 32 == 0)
    snbuf_render_unsigned(digits, &count, (unsigned)magnitude, base, upper);
  else
    render(digits, &count, magnitude, base, upper);
  int64_t zeros = d->precision > count ? (int64_t)d->precision - count : 0;
  int64_t fill = (int64_t)d->width - (sign ? 1 : 0) - zeros - count;
  bool zero_fill = !d->minus && d->zero && d->precision < 0;
  if (!d->minus && !zero_fill) put_fill(out, ' ', fill);
  if (sign) put(out, sign);
  if (zero_fill) put_fill(out, '0', fill);
  put_fill(out, '0', zeros);
  put_text(out, digits, (uint32_t)count);
  if (d->minus) put_fill(out, ' ', fill);
}

uint64_t take_unsigned(const directive* d, va_list* args) {
  if (d->wide) return va_arg(*args, unsigned long long);
  return va_arg(*args, unsigned);
}

void put_signed(sink* out, const directive* d, va_list* args) {
  int64_t value = d->wide ? va_arg(*args, long long) : va_arg(*args, int);
  char sign = value < 0 ? '-' : d->plus ? '+' : 0;
  uint64_t magnitude = value < 0 ? 0 - (uint64_t)value : (uint64_t)value;
  put_integer(out, d, sign, magnitude, 10, 0);
}

// "0x" and the hexadecimal digits; flags, width and precision do nothing.
void put_pointer(sink* out, uint64_t value) {
  char digits[kScratchSize];
  int count;
  render(digits, &count, value, 16, 0);
  put(out, '0');
  put(out, 'x');
  put_text(out, digits, (uint32_t)count);
}

// The string, cut to the precision, filled with spaces to the width. It is
// read no further than the precision: an array need not be terminated.
void put_string(sink* out, const directive* d, const char* text) {
  if (!text) text = "(null)";
  uint32_t limit = d->precision < 0 ? 0xffffffffu : (uint32_t)d->precision;
  uint32_t n = 0;
  while (n < limit && text[n]) ++n;
  int64_t fill = (int64_t)d->width - n;
  if (!d->minus) put_fill(out, ' ', fill);
  put_text(out, text, n);
  if (d->minus) put_fill(out, ' ', fill);
}

// One conversion. An unrecognised one is reproduced with its '%' and takes
// no argument; ll widens the integer conversions only.
void convert(sink* out, const directive* d, va_list* args) {
  switch (d->conversion) {
    case '%':
      put(out, '%');
      break;
    case 'c':
      put(out, (char)va_arg(*args, int));
      break;
    case 's':
      put_string(out, d, va_arg(*args, const char*));
      break;
    case 'd':
    case 'i':
      put_signed(out, d, args);
      break;
    case 'u':
      put_integer(out, d, 0, take_unsigned(d, args), 10, 0);
      break;
    case 'x':
      put_integer(out, d, 0, take_unsigned(d, args), 16, 0);
      break;
    case 'X':
      put_integer(out, d, 0, take_unsigned(d, args), 16, 1);
      break;
    case 'p':
      put_pointer(out, take_unsigned(d, args));
      break;
    default:
      put(out, '%');
      put(out, d->conversion);
      break;
  }
}

void format_all(sink* out, const char* f, va_list* args) {
  for (; *f; ++f) {
    if (*f != '%') {
      const char* run = f;  // plain text up to the next directive, in one piece
      while (f[1] && f[1] != '%') ++f;
      put_text(out, run, (uint32_t)(f + 1 - run));
      continue;
    }
    directive d;
    f = read_directive(f + 1, &d, args);
    if (!*f) return;  // the format ended inside the directive
    convert(out, &d, args);
  }
}

}  // namespace

// Digits of value in base 10 or 16, most significant first, without a NUL.
extern "C" void snbuf_render_unsigned(char* scratch, int* count, unsigned value, unsigned base,
                                      int upper) {
  const char* table = digit_table(upper);
  int n = 0;
  for (;;) {
    scratch[n++] = table[value % base];
    if (value < base) break;
    value /= base;
  }
  *count = n;
  reverse(scratch, n);
}

extern "C" int vsnprintf(char* buffer, size_t size, const char* format, va_list args) {
  sink out = {buffer, size, 0};
  if (format) {
    va_list rest;
    va_copy(rest, args);
    format_all(&out, format, &rest);
    va_end(rest);
  }
  terminate(&out);
  return out.position;
}

extern "C" int snprintf(char* buffer, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int length = vsnprintf(buffer, size, format, args);
  va_end(args);
  return length;
}

extern "C" int vsprintf(char* buffer, const char* format, va_list args) {
  return vsnprintf(buffer, kUnsizedBuffer, format, args);
}

extern "C" int sprintf(char* buffer, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int length = vsnprintf(buffer, kUnsizedBuffer, format, args);
  va_end(args);
  return length;
}
