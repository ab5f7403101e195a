// A kiv program for kivhost's own tests: its first argument chooses what
// it does (exit with a status, echo its arguments, copy input to output, or
// misbehave in one of the ways kivhost must survive).
#include <unistd.h>

namespace {

bool same(const char* a, const char* b) {
  while (*a && *a == *b) ++a, ++b;
  return *a == *b;
}

unsigned length(const char* s) {
  unsigned n = 0;
  while (s[n]) ++n;
  return n;
}

int number(const char* s) {
  int v = 0;
  while (*s >= '0' && *s <= '9') v = v * 10 + (*s++ - '0');
  return v;
}

void say(const char* s) {
  write(1, s, length(s));
}

int echo_arguments(int argc, char** argv) {
  for (int i = 0; i < argc; ++i) {
    say(argv[i]);
    say("\n");
  }
  return 0;
}

int copy_input() {
  char buf[256];
  int n;
  while ((n = read(0, buf, sizeof buf)) > 0) write(1, buf, n);
  return n == 0 ? 0 : 1;
}

// Maps 1 MiB blocks until the kernel refuses with an error number; exits 0
// then, 1 when the refusal comes as the bare -1, 2 when it never comes.
int map_forever() {
  for (int i = 0; i < 100000; ++i) {
    void* p = mmap(nullptr, 1 << 20, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return 1;
    if ((unsigned)(__UINTPTR_TYPE__)p > 0xfffff000u) return 0;
  }
  return 2;
}

// Uses 4 KiB of stack per level until the stack runs out.
__attribute__((noinline)) int recurse(int depth) {
  volatile char frame[4096];
  frame[0] = (char)depth;
  if (depth == -1) return 0;  // never true: only keeps the compiler from a warning
  return recurse(depth + 1) + frame[0];
}

}  // namespace

extern "C" int main(int argc, char** argv) {
  const char* mode = argc > 1 ? argv[1] : "";
  if (same(mode, "exit")) return argc > 2 ? number(argv[2]) : 0;
  if (same(mode, "args")) return echo_arguments(argc, argv);
  if (same(mode, "cat")) return copy_input();
  if (same(mode, "say")) {
    say(argc > 2 ? argv[2] : "");
    return 0;
  }
  if (same(mode, "sleep")) {
    say("sleeping\n");
    return usleep(argc > 2 ? (unsigned)number(argv[2]) : 1000000);
  }
  if (same(mode, "write-text")) *(volatile int*)(void*)&main = 0;
  if (same(mode, "null-read")) {
    volatile int* near_null;
    asm("movl $16, %0" : "=r"(near_null));  // hidden from the compiler's bounds checks
    return *near_null;
  }
  if (same(mode, "div0")) asm volatile("xorl %%ecx, %%ecx\n\tdivl %%ecx" ::: "eax", "ecx", "edx");
  if (same(mode, "ud2")) asm volatile("ud2");
  if (same(mode, "int3")) asm volatile("int3");
  if (same(mode, "int81")) asm volatile("int $0x81");
  if (same(mode, "hlt")) asm volatile("hlt");
  if (same(mode, "stack-overflow")) return recurse(0);
  if (same(mode, "spin")) {
    say("spinning\n");
    for (;;) asm volatile("");
  }
  if (same(mode, "map-forever")) return map_forever();
  say("kivtest: unknown mode\n");
  return 64;
}
