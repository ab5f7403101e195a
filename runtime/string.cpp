// Byte strings and memory blocks. memcpy, memmove and memset move four
// bytes at a time where that gives exactly what the byte loop gives: under
// emulation every store is costly, so fewer and wider stores pay. They
// read and write exactly the bytes that the byte loop does. strlen, strchr
// and strcmp scan a word at a time too (string_scan.cpp); the rest go a
// byte at a time in one pass.
//
// Argument checking differs from one function to the next and is the whole
// of it: the functions that measure or compare strings by length (strlen,
// strnlen, strcmp, strncmp, and through them strcat, strncat, strdup and
// strndup) treat any pointer in the first page as an absent string; the
// others test for null only; the memory-block functions test nothing.
#include <string.h>

#include <stdint.h>
#include <stdlib.h>

namespace {

// Addresses below this are never a string: null and small integers passed
// where a pointer belongs.
constexpr uintptr_t kFirstPageEnd = 4096;

bool in_first_page(const void* p) {
  return reinterpret_cast<uintptr_t>(p) < kFirstPageEnd;
}

// Words read and written at any alignment (x86 allows it), exempt from the
// aliasing rules like a char.
typedef uint32_t __attribute__((may_alias, aligned(1))) any_word;

constexpr size_t kWord = 4;
// Blocks shorter than this go byte by byte: aligning would cost more than it saves.
constexpr size_t kWordMin = 8;

// The byte repeated in each of a word's four bytes: kOnes * byte.
constexpr uint32_t kOnes = 0x01010101u;

inline uint32_t load(const void* p) {
  return *static_cast<const any_word*>(p);
}

inline void store(void* p, uint32_t w) {
  *static_cast<any_word*>(p) = w;
}

inline bool aligned(const void* p) {
  return (reinterpret_cast<uintptr_t>(p) & (kWord - 1)) == 0;
}

// Whether the n bytes at `to` begin inside the n bytes at `from`, past its start.
inline bool overlaps_from_above(const void* to, const void* from, size_t n) {
  uintptr_t distance = reinterpret_cast<uintptr_t>(to) - reinterpret_cast<uintptr_t>(from);
  return distance != 0 && distance < n;
}

// Copies n >= kWordMin bytes upwards; a word of the source is read before
// the same place of the destination is written, so a destination below an
// overlapping source is safe. A destination above an overlapping source
// (memcpy's caller's choice) goes byte by byte, so that each byte read may
// be one just written, as in the forward byte loop: the word loop would
// read ahead of its own stores. Returns d.
__attribute__((noinline)) void* copy_words_up(void* d, const void* s, size_t n) {
  unsigned char* to = static_cast<unsigned char*>(d);
  const unsigned char* from = static_cast<const unsigned char*>(s);
  if (overlaps_from_above(to, from, n)) {
    for (size_t i = 0; i < n; ++i) to[i] = from[i];
    return d;
  }
  for (; !aligned(to); --n) *to++ = *from++;
  for (; n >= 4 * kWord; n -= 4 * kWord, to += 4 * kWord, from += 4 * kWord) {
    uint32_t a = load(from), b = load(from + 4), c = load(from + 8), e = load(from + 12);
    store(to, a);
    store(to + 4, b);
    store(to + 8, c);
    store(to + 12, e);
  }
  for (; n >= kWord; n -= kWord, to += kWord, from += kWord) store(to, load(from));
  for (; n > 0; --n) *to++ = *from++;
  return d;
}

// Copies n >= kWordMin bytes downwards from the ends, for a destination
// above an overlapping source. Returns d.
__attribute__((noinline)) void* copy_words_down(void* d, const void* s, size_t n) {
  unsigned char* to = static_cast<unsigned char*>(d) + n;
  const unsigned char* from = static_cast<const unsigned char*>(s) + n;
  for (; !aligned(to); --n) *--to = *--from;
  for (; n >= 4 * kWord; n -= 4 * kWord) {
    to -= 4 * kWord;
    from -= 4 * kWord;
    uint32_t a = load(from + 12), b = load(from + 8), c = load(from + 4), e = load(from);
    store(to + 12, a);
    store(to + 8, b);
    store(to + 4, c);
    store(to, e);
  }
  for (; n >= kWord; n -= kWord) {
    to -= kWord;
    from -= kWord;
    store(to, load(from));
  }
  for (; n > 0; --n) *--to = *--from;
  return d;
}

// Fills n >= kWordMin bytes with the low byte of c. Returns d.
__attribute__((noinline)) void* set_words(void* d, int c, size_t n) {
  unsigned char* to = static_cast<unsigned char*>(d);
  const unsigned char byte = static_cast<unsigned char>(c);
  for (; !aligned(to); --n) *to++ = byte;
  const uint32_t w = kOnes * byte;
  for (; n >= 4 * kWord; n -= 4 * kWord, to += 4 * kWord) {
    store(to, w);
    store(to + 4, w);
    store(to + 8, w);
    store(to + 12, w);
  }
  for (; n >= kWord; n -= kWord, to += kWord) store(to, w);
  for (; n > 0; --n) *to++ = byte;
  return d;
}

unsigned char fold(unsigned char c) {
  return c >= 'A' && c <= 'Z' ? c + 32 : c;
}

// Over at most n bytes: the difference of the first differing pair, or of
// the pair where a ends.
int diff_bytes(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    unsigned char ca = a[i], cb = b[i];
    if (ca != cb || ca == 0) return ca - cb;
  }
  return 0;
}

// diff_bytes with both sides folded to lower case.
int diff_folded(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    unsigned char ca = fold(a[i]), cb = fold(b[i]);
    if (ca != cb || ca == 0) return ca - cb;
  }
  return 0;
}

// A new string holding the first len bytes of s. Nothing of s is read when
// len is 0, so an absent s gives the empty string.
char* new_string(const char* s, size_t len) {
  char* copy = static_cast<char*>(malloc(len + 1));
  if (!copy) return nullptr;
  for (size_t i = 0; i < len; ++i) copy[i] = s[i];
  copy[len] = '\0';
  return copy;
}

bool is_delimiter(char c, const char* delim) {
  for (; *delim; ++delim)
    if (*delim == c) return true;
  return false;
}

// Where strtok goes on: inside the caller's string, or null once the last
// token has been handed out.
char* s_next = nullptr;

}  // namespace

extern "C" {

size_t strnlen(const char* s, size_t max) {
  if (in_first_page(s)) return 0;
  size_t n = 0;
  while (n < max && s[n]) ++n;
  return n;
}

int strncmp(const char* a, const char* b, size_t n) {
  if (n == 0 || a == b) return 0;
  if (in_first_page(a)) return -1;
  if (in_first_page(b)) return 1;
  return diff_bytes(a, b, n);
}

char* strcpy(char* d, const char* s) {
  if (!d) return nullptr;
  if (!s) s = "";
  size_t i = 0;
  while ((d[i] = s[i])) ++i;
  return d;
}

char* strncpy(char* d, const char* s, size_t n) {
  if (!d || n == 0) return d;
  size_t i = 0;
  if (s)
    for (; i < n && s[i]; ++i) d[i] = s[i];
  for (; i < n; ++i) d[i] = '\0';
  return d;
}

// A destination in the first page has no length to append at: it is
// returned untouched rather than written through.
char* strcat(char* d, const char* s) {
  if (!d) return nullptr;
  if (in_first_page(d) || !s) return d;
  strcpy(d + strlen(d), s);
  return d;
}

char* strncat(char* d, const char* s, size_t n) {
  if (!d) return nullptr;
  if (!s || n == 0 || in_first_page(d)) return d;
  char* end = d + strlen(d);
  size_t i = 0;
  for (; i < n && s[i]; ++i) end[i] = s[i];
  end[i] = '\0';
  return d;
}

char* strrchr(const char* s, int c) {
  if (!s) return nullptr;
  char target = static_cast<char>(c);
  const char* last = nullptr;
  for (;; ++s) {
    if (*s == target) last = s;
    if (!*s) return const_cast<char*>(last);
  }
}

char* strstr(const char* haystack, const char* needle) {
  if (!haystack || !needle) return nullptr;
  if (!*needle) return const_cast<char*>(haystack);
  for (; *haystack; ++haystack) {
    if (*haystack != *needle) continue;
    // The haystack's NUL never matches a needle byte, so this stops there.
    size_t i = 1;
    while (needle[i] && haystack[i] == needle[i]) ++i;
    if (!needle[i]) return const_cast<char*>(haystack);
  }
  return nullptr;
}

// Short blocks are copied here with no more registers than the byte loop
// takes (each register saved is a store, and stores are what cost);
// longer ones go on in the word-wide helpers.
void* memcpy(void* d, const void* s, size_t n) {
  if (n >= kWordMin) return copy_words_up(d, s, n);
  unsigned char* to = static_cast<unsigned char*>(d);
  const unsigned char* from = static_cast<const unsigned char*>(s);
  for (size_t i = 0; i < n; ++i) to[i] = from[i];
  return d;
}

// Copies upwards when the destination lies below the source and downwards
// otherwise, so that overlapping bytes are read before they are overwritten.
void* memmove(void* d, const void* s, size_t n) {
  unsigned char* to = static_cast<unsigned char*>(d);
  const unsigned char* from = static_cast<const unsigned char*>(s);
  if (to == from || n == 0) return d;
  if (n >= kWordMin) return to < from ? copy_words_up(d, s, n) : copy_words_down(d, s, n);
  if (to < from) {
    for (size_t i = 0; i < n; ++i) to[i] = from[i];
  } else {
    for (size_t i = n; i > 0; --i) to[i - 1] = from[i - 1];
  }
  return d;
}

void* memset(void* d, int c, size_t n) {
  if (n >= kWordMin) return set_words(d, c, n);
  unsigned char* to = static_cast<unsigned char*>(d);
  for (size_t i = 0; i < n; ++i) to[i] = static_cast<unsigned char>(c);
  return d;
}

int memcmp(const void* a, const void* b, size_t n) {
  const unsigned char* x = static_cast<const unsigned char*>(a);
  const unsigned char* y = static_cast<const unsigned char*>(b);
  for (size_t i = 0; i < n; ++i)
    if (x[i] != y[i]) return x[i] - y[i];
  return 0;
}

char* strdup(const char* s) {
  if (!s) return nullptr;
  return new_string(s, strlen(s));
}

char* strndup(const char* s, size_t n) {
  if (!s) return nullptr;
  return new_string(s, strnlen(s, n));
}

int strncasecmp(const char* a, const char* b, size_t n) {
  if (n == 0 || a == b) return 0;
  if (!a) return -1;
  if (!b) return 1;
  return diff_folded(a, b, n);
}

int strcasecmp(const char* a, const char* b) {
  if (!a) return b ? -1 : 0;
  if (!b) return 1;
  return diff_folded(a, b, SIZE_MAX);
}

char* strtok(char* s, const char* delim) {
  if (s) s_next = s;
  if (!s_next) return nullptr;
  char* token = s_next;
  bool has_delimiters = delim && *delim;
  if (has_delimiters)
    while (*token && is_delimiter(*token, delim)) ++token;
  if (!*token) {
    s_next = nullptr;
    return nullptr;
  }
  if (!has_delimiters) {
    s_next = nullptr;
    return token;
  }
  char* end = token;
  while (*end && !is_delimiter(*end, delim)) ++end;
  if (*end) {
    *end = '\0';
    s_next = end + 1;
  } else {
    s_next = nullptr;
  }
  return token;
}

}  // extern "C"
