// Formatted input: vsscanf scans a string, sscanf is its variadic entry,
// and fscanf reads one word from a descriptor stream and scans that.
//
// Conversions skip blanks (space and tab) but never newlines; a white-space
// directive in the format skips tabs, newlines and spaces. A field width is
// read and ignored, except that %s stores at most width bytes of its word.
// The first directive that does not match ends the scan; the result is the
// number of assignments made.
#include <stdio.h>

#include <stdarg.h>
#include <stdint.h>

namespace {

// fscanf keeps at most this many bytes of a word, and a NUL.
constexpr int kWordRoom = 256;

struct scanner {
  const char* in;
  int count;  // assignments made
};

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

bool is_format_space(char c) {
  return c == '\t' || c == '\n' || c == ' ';
}

bool ends_word(char c) {
  return c == '\0' || c == ' ' || c == '\t' || c == '\n';
}

bool is_separator(int c) {
  return c == '\t' || c == '\n' || c == '\r' || c == ' ';
}

// The value of c as a digit, or 16 when it is none in any base.
unsigned digit_value(char c) {
  if (c >= '0' && c <= '9') return (unsigned)(c - '0');
  if (c >= 'a' && c <= 'f') return (unsigned)(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return (unsigned)(c - 'A' + 10);
  return 16;
}

void skip_blanks(scanner* s) {
  while (is_blank(*s->in)) ++s->in;
}

// A run of decimal digits; 0 when there is none. Saturates rather than
// wraps, so a huge width still means "many".
unsigned read_width(const char** format) {
  unsigned width = 0;
  for (; **format >= '0' && **format <= '9'; ++*format) {
    unsigned digit = (unsigned)(**format - '0');
    width = width > (0xffffffffu - digit) / 10 ? 0xffffffffu : width * 10 + digit;
  }
  return width;
}

// Digits below base, accumulated with 32-bit wrap-around; false when there
// was not one.
bool read_digits(scanner* s, unsigned base, uint32_t* value) {
  const char* start = s->in;
  uint32_t v = 0;
  for (unsigned d; (d = digit_value(*s->in)) < base; ++s->in) v = v * base + d;
  *value = v;
  return s->in != start;
}

void store_int(scanner* s, bool suppressed, uint32_t value, va_list* args) {
  if (suppressed) return;
  *va_arg(*args, uint32_t*) = value;
  ++s->count;
}

bool scan_percent(scanner* s) {
  if (*s->in != '%') return false;
  ++s->in;
  return true;
}

bool scan_char(scanner* s, bool suppressed, va_list* args) {
  if (*s->in == '\0') return false;
  char c = *s->in++;
  if (suppressed) return true;
  *va_arg(*args, char*) = c;
  ++s->count;
  return true;
}

// The word after the blanks, up to width bytes of it (any length when width
// is 0); the rest of the word stays in the input. A newline right after the
// blanks makes an empty word. A null destination consumes the word without
// counting it.
bool scan_word(scanner* s, bool suppressed, unsigned width, va_list* args) {
  skip_blanks(s);
  if (*s->in == '\0') return false;
  unsigned n = 0;
  while (!ends_word(s->in[n]) && (width == 0 || n < width)) ++n;
  char* out = suppressed ? nullptr : va_arg(*args, char*);
  if (out) {
    for (unsigned i = 0; i < n; ++i) out[i] = s->in[i];
    out[n] = '\0';
    ++s->count;
  }
  s->in += n;
  return true;
}

// No sign; wraps modulo 2^32.
bool scan_unsigned(scanner* s, bool suppressed, va_list* args) {
  skip_blanks(s);
  uint32_t value;
  if (!read_digits(s, 10, &value)) return false;
  store_int(s, suppressed, value, args);
  return true;
}

// %i reads a leading 0x as hexadecimal and a leading 0 as octal; the 0 of
// an octal number is its first digit.
unsigned prefixed_base(scanner* s) {
  if (s->in[0] != '0') return 10;
  if (s->in[1] == 'x' || s->in[1] == 'X') {
    s->in += 2;
    return 16;
  }
  return 8;
}

// %d, %i, %x and %X: an optional sign, then digits of the base.
bool scan_signed(scanner* s, char conversion, bool suppressed, va_list* args) {
  skip_blanks(s);
  bool negative = *s->in == '-';
  if (*s->in == '-' || *s->in == '+') ++s->in;
  unsigned base = conversion == 'x' || conversion == 'X' ? 16 : 10;
  if (conversion == 'i') base = prefixed_base(s);
  if (*s->in == '\0') return false;
  uint32_t value;
  if (!read_digits(s, base, &value)) return false;
  store_int(s, suppressed, negative ? 0 - value : value, args);
  return true;
}

// One conversion from its '%'; false when the scan ends here.
bool scan_conversion(scanner* s, const char** format, va_list* args) {
  const char* f = *format + 1;
  bool suppressed = *f == '*';
  if (suppressed) ++f;
  unsigned width = read_width(&f);
  char conversion = *f;
  *format = conversion ? f + 1 : f;
  switch (conversion) {
    case '%':
      return scan_percent(s);
    case 'c':
      return scan_char(s, suppressed, args);
    case 's':
      return scan_word(s, suppressed, width, args);
    case 'u':
      return scan_unsigned(s, suppressed, args);
    case 'd':
    case 'i':
    case 'x':
    case 'X':
      return scan_signed(s, conversion, suppressed, args);
    default:
      return false;
  }
}

int scan(const char* input, const char* f, va_list* args) {
  scanner s = {input, 0};
  while (*f) {
    if (is_format_space(*f)) {
      while (is_format_space(*s.in)) ++s.in;
      while (is_format_space(*f)) ++f;
    } else if (*f != '%') {
      if (*s.in != *f) break;
      ++s.in;
      ++f;
    } else if (!scan_conversion(&s, &f, args)) {
      break;
    }
  }
  return s.count;
}

// Skips separators, then collects one word and consumes the separator after
// it, one read per byte. Bytes beyond the buffer are read and dropped.
// False when the input ends before the word begins.
bool read_word(FILE* stream, char* word) {
  int c;
  do {
    c = fgetc(stream);
    if (c == EOF) return false;
  } while (is_separator(c));
  int n = 0;
  for (; c != EOF && !is_separator(c); c = fgetc(stream))
    if (n < kWordRoom - 1) word[n++] = (char)c;
  word[n] = '\0';
  return true;
}

}  // namespace

extern "C" {

int vsscanf(const char* input, const char* format, va_list args) {
  va_list rest;
  va_copy(rest, args);
  int count = scan(input, format, &rest);
  va_end(rest);
  return count;
}

int sscanf(const char* input, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int count = vsscanf(input, format, args);
  va_end(args);
  return count;
}

// Scans one word of a descriptor stream; other kinds cannot be read.
int fscanf(FILE* stream, const char* format, ...) {
  if (!stream || !format || stream->kind != STREAM_KIND_FD) return EOF;
  char word[kWordRoom];
  if (!read_word(stream, word)) return EOF;
  va_list args;
  va_start(args, format);
  int count = vsscanf(word, format, args);
  va_end(args);
  return count;
}

}  // extern "C"
