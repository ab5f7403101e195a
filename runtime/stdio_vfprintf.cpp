// The stream formatting engine: vfprintf writes each piece of its output
// through file_write_bytes the moment it is formed, and printf and fprintf
// are entries to it. It is a formatter of its own, apart from the buffer
// engine: no flags, no X, no z, but 64-bit integers under ll and width and
// precision for %p.
//
// Pieces: every literal byte, fill space, sign, precision zero and each
// character of "0x" is a 1-byte write; the digits of one integer and the
// text of one %s are one write each. On a descriptor stream every piece is
// therefore one write call, and the first failed piece ends the call with -1.
#include <stdio.h>

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "internal/stream.h"

namespace {

// 64-bit values need at most 20 digits.
constexpr int kDigitRoom = 32;
// The console record's first byte.
constexpr unsigned char kConsoleMark = 0xff;

struct sink {
  FILE* stream;
  uint32_t count;  // characters written so far
};

struct directive {
  int width;      // 0 when absent; negative (only through '*') means no fill
  int precision;  // -1 when absent
  bool wide;      // ll: a 64-bit argument in two slots, low word first
  char conversion;
};

bool put_piece(sink* out, const void* bytes, size_t n) {
  if (file_write_bytes(out->stream, bytes, n) != 0) return false;
  out->count += (uint32_t)n;
  return true;
}

bool put_byte(sink* out, char c) {
  return put_piece(out, &c, 1);
}

// times copies of c, one piece each; none when times <= 0.
bool put_repeated(sink* out, char c, int64_t times) {
  for (; times > 0; --times)
    if (!put_byte(out, c)) return false;
  return true;
}

// A run of decimal digits, accumulated with 32-bit wrap-around.
int read_number(const char** format) {
  uint32_t value = 0;
  const char* f = *format;
  for (; *f >= '0' && *f <= '9'; ++f) value = value * 10 + (uint32_t)(*f - '0');
  *format = f;
  return (int)value;
}

// Width, precision and length modifier after a '%', taking the arguments
// of any '*'. Returns the address of the conversion character, which is the
// NUL when the format ends inside the directive.
const char* read_directive(const char* f, directive* d, va_list* args) {
  *d = directive{0, -1, false, 0};
  if (*f == '*') {
    d->width = va_arg(*args, int);
    ++f;
  } else {
    d->width = read_number(&f);
  }
  if (*f == '.') {
    ++f;
    if (*f == '*') {
      d->precision = va_arg(*args, int);
      ++f;
    } else {
      d->precision = read_number(&f);
    }
    if (d->precision < 0) d->precision = -1;
  }
  if (f[0] == 'l' && f[1] == 'l') {
    d->wide = true;
    f += 2;
  } else if (*f == 'l') {
    ++f;
  }
  d->conversion = *f;
  return f;
}

// Digits of value, most significant first, into digits; returns their
// number. 0 is the one digit 0.
int render(char* digits, uint64_t value, unsigned base) {
  static const char kTable[] = "0123456789abcdef";
  char reversed[kDigitRoom];
  int n = 0;
  bool more;
  do {
    more = value >= base;
    reversed[n++] = kTable[value % base];
    value /= base;
  } while (more);
  for (int i = 0; i < n; ++i) digits[i] = reversed[n - 1 - i];
  return n;
}

// Fill, sign, "0x", precision zeros, then the digits in one piece.
bool put_integer(sink* out, const directive* d, bool negative, uint64_t magnitude, unsigned base) {
  char digits[kDigitRoom];
  int n = render(digits, magnitude, base);
  bool pointer = d->conversion == 'p';
  int64_t zeros = d->precision > n ? d->precision - n : 0;
  int64_t fill = (int64_t)d->width - (negative ? 1 : 0) - (pointer ? 2 : 0) - zeros - n;
  if (!put_repeated(out, ' ', fill)) return false;
  if (negative && !put_byte(out, '-')) return false;
  if (pointer && !(put_byte(out, '0') && put_byte(out, 'x'))) return false;
  if (!put_repeated(out, '0', zeros)) return false;
  return put_piece(out, digits, (size_t)n);
}

uint64_t take_unsigned(const directive* d, va_list* args) {
  if (d->wide) return va_arg(*args, unsigned long long);
  return va_arg(*args, unsigned);
}

bool put_signed(sink* out, const directive* d, va_list* args) {
  int64_t value = d->wide ? va_arg(*args, long long) : va_arg(*args, int);
  uint64_t magnitude = value < 0 ? 0 - (uint64_t)value : (uint64_t)value;
  return put_integer(out, d, value < 0, magnitude, 10);
}

// The text cut to the precision after spaces up to the width. The text is
// one piece even when it is empty.
bool put_string(sink* out, const directive* d, const char* text) {
  if (!text) text = "(null)";
  size_t n = strlen(text);
  if (d->precision >= 0 && (size_t)d->precision < n) n = (size_t)d->precision;
  if (!put_repeated(out, ' ', (int64_t)d->width - (int64_t)n)) return false;
  return put_piece(out, text, n);
}

// One conversion. An unrecognised character is written after its '%' and
// takes no argument.
bool convert(sink* out, const directive* d, va_list* args) {
  switch (d->conversion) {
    case '%':
      return put_byte(out, '%');
    case 'c':
      return put_byte(out, (char)va_arg(*args, int));
    case 's':
      return put_string(out, d, va_arg(*args, const char*));
    case 'd':
    case 'i':
      return put_signed(out, d, args);
    case 'u':
      return put_integer(out, d, false, take_unsigned(d, args), 10);
    case 'x':
    case 'p':
      return put_integer(out, d, false, take_unsigned(d, args), 16);
    default:
      return put_byte(out, '%') && put_byte(out, d->conversion);
  }
}

// The console takes a format that begins with %c on descriptor 1 as a
// 4-byte record: a mark and the low bytes of the first three arguments.
bool wants_console_record(const FILE* stream, const char* format) {
  return stream->kind == STREAM_KIND_FD && stream->fd == 1 && format[0] == '%' && format[1] == 'c';
}

bool put_console_record(FILE* stream, va_list* args) {
  unsigned char record[4] = {kConsoleMark, 0, 0, 0};
  for (int i = 1; i < 4; ++i) record[i] = (unsigned char)va_arg(*args, int);
  return file_write_bytes(stream, record, sizeof record) == 0;
}

// The format from f on; false when a piece failed.
bool format_all(sink* out, const char* f, va_list* args) {
  for (; *f; ++f) {
    if (*f != '%') {
      if (!put_byte(out, *f)) return false;
      continue;
    }
    directive d;
    f = read_directive(f + 1, &d, args);
    if (!*f) return true;  // the format ended inside the directive
    if (!convert(out, &d, args)) return false;
  }
  return true;
}

int format_stream(FILE* stream, const char* format, va_list* args) {
  if (wants_console_record(stream, format)) {
    if (!put_console_record(stream, args)) return -1;
    format += 2;
  }
  sink out = {stream, 0};
  if (!format_all(&out, format, args)) return -1;
  return (int)out.count;
}

}  // namespace

extern "C" {

int vfprintf(FILE* stream, const char* format, va_list args) {
  if (!stream || !format) return -1;
  va_list rest;
  va_copy(rest, args);
  int result = format_stream(stream, format, &rest);
  va_end(rest);
  return result;
}

int fprintf(FILE* stream, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int result = vfprintf(stream, format, args);
  va_end(args);
  return result;
}

int printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  int result = vfprintf(stdout, format, args);
  va_end(args);
  return result;
}

}  // extern "C"
