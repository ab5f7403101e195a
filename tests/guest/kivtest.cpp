// A kiv program for kivhost's own tests: its first argument chooses what
// it does (exit with a status, echo its arguments, copy input to output, or
// misbehave in one of the ways kivhost must survive).
#include <fcntl.h>
#include <gui.h>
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

void say_number(unsigned v) {
  char digits[12];
  int n = 0;
  do digits[n++] = (char)('0' + v % 10);
  while ((v /= 10) != 0);
  char text[12];
  for (int i = 0; i < n; ++i) text[i] = digits[n - 1 - i];
  write(1, text, (unsigned)n);
}

// a + b into out (256 bytes).
const char* joined(char* out, const char* a, const char* b) {
  unsigned n = 0;
  for (; *a && n < 200; ++a) out[n++] = *a;
  for (; *b && n < 255; ++b) out[n++] = *b;
  out[n] = 0;
  return out;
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

// Maps single pages until the kernel refuses: exits 0 then, 1 when the
// refusal comes as the bare -1, 2 when it never comes.
int map_pages_forever() {
  for (int i = 0; i < 100000; ++i) {
    void* p = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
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

// Reads, writes, makes and removes names under `via` again and again (a
// link that something else keeps swapping), counting the calls that
// succeeded and failed. Reading "secret" means a path left the root: the
// status is then 3.
int paths_through(const char* via, int rounds) {
  char path[256];
  unsigned ok = 0, failed = 0, leaked = 0;
  auto count = [&](int result) { result < 0 ? ++failed : ++ok; };
  for (int i = 0; i < rounds; ++i) {
    int fd = open(joined(path, via, "/f"), O_RDONLY);
    count(fd);
    if (fd >= 0) {
      char got[8] = {};
      if (read(fd, got, 6) == 6 && same(got, "secret")) ++leaked;
      close(fd);
    }
    fd = open(joined(path, via, "/created"), O_WRONLY | O_CREAT | O_TRUNC);
    count(fd);
    if (fd >= 0) {
      count(write(fd, "kiv", 3));
      close(fd);
    }
    count(writefile(joined(path, via, "/written"), "kiv", 3));
    count(mkdir(joined(path, via, "/made")));
    count(rmdir(joined(path, via, "/made")));
    count(unlink(joined(path, via, "/victim")));
    int h = kivfs_stream_begin(joined(path, via, "/streamed"));
    count(h);
    if (h > 0) {
      count(kivfs_stream_write(h, "kiv", 3));
      count(kivfs_stream_end(h));
    }
  }
  say("ok ");
  say_number(ok);
  say(" failed ");
  say_number(failed);
  say(" leaked ");
  say_number(leaked);
  say("\n");
  return leaked ? 3 : 0;
}

// Replaces `path` with `size` bytes of `fill`, whole (writefile) or in
// 64 KiB pieces (streamed writing).
int replace_file(const char* how, const char* path, int size, char fill) {
  static char block[65536];
  for (unsigned i = 0; i < sizeof block; ++i) block[i] = fill;
  if (same(how, "writefile")) {
    char* data = (char*)mmap(nullptr, (unsigned)size, PROT_READ | PROT_WRITE,
                             MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (data == MAP_FAILED) return 1;
    for (int i = 0; i < size; ++i) data[i] = fill;
    return writefile(path, data, (unsigned)size) == 0 ? 0 : 1;
  }
  int h = kivfs_stream_begin(path);
  if (h <= 0) return 1;
  for (int done = 0; done < size; done += (int)sizeof block) {
    int piece = size - done < (int)sizeof block ? size - done : (int)sizeof block;
    if (kivfs_stream_write(h, block, (unsigned)piece) != piece) return 1;
  }
  return kivfs_stream_end(h) == 0 ? 0 : 1;
}

// Calls the compositor's services as fast as it can, `rounds` times over:
// windows past the limit, titles, frames, long texts, pointer warps, event
// polls. kivhost's memory must not grow with the number of calls.
int flood_compositor(int rounds) {
  static char text[4096];
  for (unsigned i = 0; i < sizeof text - 1; ++i) text[i] = (char)('a' + i % 26);
  static char title[256];
  for (unsigned i = 0; i < sizeof title - 1; ++i) title[i] = (char)('A' + i % 26);
  int windows[16];
  int count = 0;
  for (int i = 0; i < 16; ++i) {
    int h = gui_create(title, "flood");
    if (h >= 0) windows[count++] = h;
  }
  if (count == 0) return 1;
  gui_color ink = {200, 100, 50, 0};
  gui_rect rect = {-5, -5, 40, 30, ink};
  gui_text words = {3, 4, ink, text};
  gui_event event;
  gui_size size;
  for (int i = 0; i < rounds; ++i) {
    int h = windows[i % count];
    title[i % 255] = (char)('a' + i % 26);
    gui_set_title(h, title);
    gui_attach(title, "flood");
    gui_begin(h);
    gui_clear(h, &ink);
    gui_fill_rect(h, &rect);
    gui_outline_rect(h, &rect);
    gui_draw_text(h, &words);
    gui_present(h);
    for (int k = 0; k < 8; ++k) gui_warp_mouse(h, i + k, -k);
    gui_poll_event(h, &event);
    gui_get_content_size(h, &size);
    gui_set_cursor_visible(h, i & 1);
    gui_set_continuous_redraw(h, i & 1);
  }
  say("flooded\n");
  return 0;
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
  if (same(mode, "say-forever")) {  // whether anyone reads it or not
    static char line[65536];
    for (unsigned i = 0; i < sizeof line; ++i) line[i] = i % 64 == 63 ? '\n' : 'y';
    for (;;) write(1, line, sizeof line);
  }
  if (same(mode, "spin")) {
    say("spinning\n");
    for (;;) asm volatile("");
  }
  if (same(mode, "map-forever")) return map_forever();
  if (same(mode, "map-pages-forever")) return map_pages_forever();
  if (same(mode, "paths-through") && argc > 3) return paths_through(argv[2], number(argv[3]));
  if (same(mode, "replace-file") && argc > 5)
    return replace_file(argv[2], argv[3], number(argv[4]), argv[5][0]);
  if (same(mode, "flood-compositor") && argc > 2) return flood_compositor(number(argv[2]));
  say("kivtest: unknown mode\n");
  return 64;
}
