// strlen, strchr and strcmp: the scanning string functions, a word at a
// time. They are written out in assembly because under emulation every
// store is costly, and a compiled word loop keeps more values than the
// three scratch registers hold, so it saves callee-saved registers on the
// stack: stores that a byte loop, which needs no more, never makes. Here
// every value lives in eax, ecx and edx, and the arguments are read again
// from their stack slots when needed (loads are cheap).
//
// Each reads words only within a page whose first byte it reads anyway,
// and gives the byte loop's result: a word that holds the end of the
// string (or the first difference) is looked at again a byte at a time.
// The first-page rule is that of string.cpp: strlen and strcmp treat any
// pointer below 4096 as an absent string; strchr tests for null only.
#include <string.h>

// The zero-byte test of the word in `w`: leaves in `t` (and in the flags)
// a mask of 0x80 bits, non-zero exactly when some byte of w was 0, whose
// lowest set bit lies in the first zero byte; w is lost.
#define KIV_ZERO_BYTE(w, t)       \
  "leal -0x01010101(%" w "), %" t \
  "\n\t"                          \
  "notl %" w                      \
  "\n\t"                          \
  "andl %" w ", %" t              \
  "\n\t"                          \
  "andl $0x80808080, %" t "\n\t"

extern "C" {

// Whether a word at the address in `r` would reach into the next page: the
// flags say zero then (conservatively: also for an address at a page's
// start). `r` is left 3 higher.
#define KIV_WORD_MAY_CROSS(r) \
  "addl $3, %" r              \
  "\n\t"                      \
  "testl $0xffc, %" r "\n\t"

// The first word unaligned when it lies within one page, then aligned
// words (which never cross a page) until one holds the NUL, whose place
// the lowest bit of the zero-byte mask gives.
__attribute__((naked)) size_t strlen(const char*) {
  asm("movl 4(%esp), %eax\n\t"
      "cmpl $0xfff, %eax\n\t"
      "jbe 8f\n\t"
      "movl %eax, %ecx\n\t" KIV_WORD_MAY_CROSS("ecx")
      "jz 1f\n\t"
      "movl (%eax), %ecx\n\t" KIV_ZERO_BYTE("ecx", "edx")
      "jnz 3f\n\t"
      "andl $-4, %eax\n"
      "2:\n\t"  // aligned words
      "addl $4, %eax\n"
      "4:\n\t"
      "movl (%eax), %ecx\n\t" KIV_ZERO_BYTE("ecx", "edx")
      "jz 2b\n"
      "3:\n\t"  // the NUL is the byte of the mask's lowest bit
      "bsfl %edx, %edx\n\t"
      "shrl $3, %edx\n\t"
      "addl %edx, %eax\n"
      "9:\n\t"
      "subl 4(%esp), %eax\n\t"
      "ret\n"
      "1:\n\t"  // bytes up to a word boundary
      "cmpb $0, (%eax)\n\t"
      "je 9b\n\t"
      "incl %eax\n\t"
      "testb $3, %al\n\t"
      "jnz 1b\n\t"
      "jmp 4b\n"
      "8:\n\t"  // an absent string
      "xorl %eax, %eax\n\t"
      "ret");
}

// The same walk, a word stopping it when it holds a NUL or the byte
// (found by the zero-byte test of the word xor the byte repeated four
// times); that word is then looked at a byte at a time.
__attribute__((naked)) char* strchr(const char*, int) {
  asm("movl 4(%esp), %eax\n\t"
      "testl %eax, %eax\n\t"
      "jz 9f\n\t"
      "movl %eax, %ecx\n\t" KIV_WORD_MAY_CROSS("ecx")
      "jz 1f\n\t"
      "movl (%eax), %ecx\n\t" KIV_ZERO_BYTE("ecx", "edx")
      "jnz 3f\n\t"
      "movzbl 8(%esp), %edx\n\t"
      "imull $0x01010101, %edx, %edx\n\t"
      "xorl (%eax), %edx\n\t" KIV_ZERO_BYTE("edx", "ecx")
      "jnz 3f\n\t"
      "andl $-4, %eax\n"
      "2:\n\t"  // aligned words
      "addl $4, %eax\n"
      "5:\n\t"
      "movl (%eax), %ecx\n\t" KIV_ZERO_BYTE("ecx", "edx")
      "jnz 3f\n\t"
      "movzbl 8(%esp), %edx\n\t"
      "imull $0x01010101, %edx, %edx\n\t"
      "xorl (%eax), %edx\n\t" KIV_ZERO_BYTE("edx", "ecx")
      "jz 2b\n"
      "3:\n\t"  // the byte or the NUL lies in this word
      "movb 8(%esp), %cl\n"
      "4:\n\t"
      "movb (%eax), %dl\n\t"
      "cmpb %cl, %dl\n\t"
      "je 9f\n\t"
      "testb %dl, %dl\n\t"
      "jz 8f\n\t"
      "incl %eax\n\t"
      "jmp 4b\n"
      "1:\n\t"  // bytes up to a word boundary
      "movb (%eax), %dl\n\t"
      "cmpb 8(%esp), %dl\n\t"
      "je 9f\n\t"
      "testb %dl, %dl\n\t"
      "jz 8f\n\t"
      "incl %eax\n\t"
      "testb $3, %al\n\t"
      "jnz 1b\n\t"
      "jmp 5b\n"
      "8:\n\t"  // not found
      "xorl %eax, %eax\n"
      "9:\n\t"
      "ret");
}

// One byte of each string at offset ecx: returns their difference when
// they differ or both end there; else ecx moves on.
#define KIV_COMPARE_BYTE         \
  "movl 4(%esp), %eax\n\t"       \
  "movzbl (%eax,%ecx), %eax\n\t" \
  "movl 8(%esp), %edx\n\t"       \
  "movzbl (%edx,%ecx), %edx\n\t" \
  "incl %ecx\n\t"                \
  "subl %edx, %eax\n\t"          \
  "jnz 9f\n\t"                   \
  "testl %edx, %edx\n\t"         \
  "jz 9f\n\t"

// Whether the eight bytes at the address in `r` may reach into the next
// page: the flags say zero then (conservatively: also at a page's start).
// `r` is left 7 higher.
#define KIV_PAIR_MAY_CROSS(r) \
  "addl $7, %" r              \
  "\n\t"                      \
  "testl $0xff8, %" r "\n\t"

// Two words of each string at a time, at offset ecx into both, while
// both pairs lie within their pages and are equal: equal words holding a
// NUL mean equal strings. A word that differs, or words that may reach
// into the next page, are compared as four single bytes.
__attribute__((naked)) int strcmp(const char*, const char*) {
  asm("movl 4(%esp), %eax\n\t"
      "movl 8(%esp), %edx\n\t"
      "cmpl %edx, %eax\n\t"
      "je 7f\n\t"
      "cmpl $0xfff, %eax\n\t"
      "jbe 5f\n\t"
      "cmpl $0xfff, %edx\n\t"
      "jbe 6f\n\t"
      "xorl %ecx, %ecx\n"
      "2:\n\t"
      "movl 4(%esp), %eax\n\t"
      "addl %ecx, %eax\n\t" KIV_PAIR_MAY_CROSS("eax")
      "jz 3f\n\t"
      "movl 8(%esp), %edx\n\t"
      "addl %ecx, %edx\n\t" KIV_PAIR_MAY_CROSS("edx")
      "jz 3f\n\t"
      "movl -7(%eax), %eax\n\t"
      "cmpl -7(%edx), %eax\n\t"
      "jne 3f\n\t" KIV_ZERO_BYTE("eax", "edx")
      "jnz 7f\n\t"
      "addl $4, %ecx\n\t"
      "movl 4(%esp), %eax\n\t"
      "movl 8(%esp), %edx\n\t"
      "movl (%eax,%ecx), %eax\n\t"
      "cmpl (%edx,%ecx), %eax\n\t"
      "jne 3f\n\t" KIV_ZERO_BYTE("eax", "edx")
      "jnz 7f\n\t"
      "addl $4, %ecx\n\t"
      "jmp 2b\n"
      "3:\n\t" KIV_COMPARE_BYTE KIV_COMPARE_BYTE KIV_COMPARE_BYTE KIV_COMPARE_BYTE
      "jmp 2b\n"
      "5:\n\t"  // the first string absent
      "movl $-1, %eax\n\t"
      "ret\n"
      "6:\n\t"  // the second absent
      "movl $1, %eax\n\t"
      "ret\n"
      "7:\n\t"
      "xorl %eax, %eax\n"
      "9:\n\t"
      "ret");
}

}  // extern "C"
