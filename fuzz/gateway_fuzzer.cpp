// The kernel-call gateway on arbitrary sequences of traps: each input is a
// list of steps, either a store into the program's memory or a trap with a
// call number and the six argument registers, served exactly as a program's
// int 0x80 is (Kernel::on_trap, with --trace on). All services take part,
// the compositor's included (headless), with sleeps on the virtual clock and
// a scratch root directory. A finding is a sanitizer report, an exception
// out of a service, a hang (-timeout), memory growing past the limits
// (-rss_limit_mb, -malloc_limit_mb), host descriptors left open once the
// kernel is gone, or anything appearing outside the root.
#include <dirent.h>
#include <fcntl.h>
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/stat.h>
#include <unicorn/unicorn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "gui/compositor.h"
#include "gui/gui_services.h"
#include "kernel.h"
#include "layout.h"
#include "machine.h"

namespace {

namespace fs = std::filesystem;
using kiv::Kernel;
using kiv::Machine;

// The program's memory in this harness: read-write data, a read-only page
// right after it, then nothing; and a writable page at the very top of the
// address space, where an address plus a length wraps around.
constexpr uint32_t kData = 0x10000000;
constexpr uint32_t kDataSize = 16 * 1024;
constexpr uint32_t kReadOnly = kData + kDataSize;
constexpr uint32_t kReadOnlySize = 4096;
constexpr uint32_t kTopPage = 0xfffff000;
constexpr int kMaxSteps = 1024;  // enough to pass the limit of 256 mappings

// Strings the program's memory starts with, so that paths and titles are
// found without the fuzzer having to spell them: one per 64 bytes.
constexpr const char* kStrings[] = {
    "f",       "d",        "d/g",      "l",         "up",    "abs", "/d/../f", "up/escape",
    "abs/g",   "new",      "d/new",    "..",        "/",     ".",   "title",   "l/x",
    "d/../..", "up/../up", "dangling", "/abs/../l", "d/g/h", "",    "x/y/z",   "../../etc"};
constexpr uint32_t kStringSlot = 64;

const uint32_t kCalls[] = {KIV_CALL_WRITE,
                           KIV_CALL_EXIT,
                           KIV_CALL_READ,
                           KIV_CALL_OPEN,
                           KIV_CALL_CLOSE,
                           KIV_CALL_GETKEY,
                           KIV_CALL_GUI_CREATE,
                           KIV_CALL_GUI_SET_TITLE,
                           KIV_CALL_GUI_BEGIN,
                           KIV_CALL_GUI_CLEAR,
                           KIV_CALL_GUI_FILL_RECT,
                           KIV_CALL_GUI_DRAW_TEXT,
                           KIV_CALL_GUI_PRESENT,
                           KIV_CALL_GUI_POLL_EVENT,
                           KIV_CALL_GUI_WAIT_EVENT,
                           KIV_CALL_GUI_ATTACH,
                           KIV_CALL_GUI_DRAW_LINE,
                           KIV_CALL_GUI_GET_CONTENT_SIZE,
                           KIV_CALL_WRITEFILE,
                           KIV_CALL_USLEEP,
                           KIV_CALL_GUI_SET_CONTINUOUS_REDRAW,
                           KIV_CALL_MKDIR,
                           KIV_CALL_UNLINK,
                           KIV_CALL_RMDIR,
                           KIV_CALL_GETCWD,
                           KIV_CALL_KIVFS_STREAM_BEGIN,
                           KIV_CALL_KIVFS_STREAM_WRITE,
                           KIV_CALL_KIVFS_STREAM_END,
                           KIV_CALL_CHDIR,
                           KIV_CALL_MMAP,
                           KIV_CALL_MUNMAP,
                           KIV_CALL_GUI_OUTLINE_RECT,
                           KIV_CALL_LSEEK,
                           KIV_CALL_GUI_WARP_MOUSE,
                           KIV_CALL_GUI_SET_CURSOR_VISIBLE,
                           KIV_CALL_SPAWN_EX};
constexpr size_t kCallCount = sizeof kCalls / sizeof kCalls[0];

fs::path g_box;   // holds the root and nothing else
fs::path g_root;  // the program's "/"
FILE* g_trace = nullptr;
Machine* g_machine = nullptr;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "gateway fuzzer: %s\n", what);
  std::abort();
}

// The root as every input starts with it: a file, a directory, and links
// that point inside, outside (up) and nowhere.
void reset_root() {
  for (const auto& entry : fs::directory_iterator(g_root)) fs::remove_all(entry.path());
  fs::create_directory(g_root / "d");
  std::FILE* f = std::fopen((g_root / "f").c_str(), "w");
  std::fputs("old contents\n", f);
  std::fclose(f);
  std::fclose(std::fopen((g_root / "d" / "g").c_str(), "w"));
  fs::create_symlink("f", g_root / "l");
  fs::create_symlink("../../..", g_root / "up");
  fs::create_symlink("/d", g_root / "abs");
  fs::create_symlink("nothing/here", g_root / "dangling");
}

// The host descriptors open now: a kernel must give back all it opened.
int open_descriptors() {
  int n = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// Nothing may appear beside the root.
void check_box() {
  for (const auto& entry : fs::directory_iterator(g_box))
    if (entry.path().filename() != "root") fail("a file appeared outside the root");
}

// The harness regions, mapped once: a new engine for every input would
// cost more than the input itself.
void map_memory(Machine& machine) {
  kiv::GuestMemory& m = machine.memory();
  if (!m.map(kData, kDataSize, kiv::kProtRead | kiv::kProtWrite) ||
      !m.map(kReadOnly, kReadOnlySize, kiv::kProtRead) ||
      !m.map(kTopPage, kiv::layout::kPageSize, kiv::kProtRead | kiv::kProtWrite))
    fail("cannot map the harness memory");
}

// Every input starts from the same memory contents.
void reset_memory(Machine& machine) {
  kiv::GuestMemory& m = machine.memory();
  static const std::vector<uint8_t> zeros(kDataSize);
  m.poke(kData, zeros.data(), kDataSize);
  m.poke(kReadOnly, zeros.data(), kReadOnlySize);
  m.poke(kTopPage, zeros.data(), kiv::layout::kPageSize);
  uint32_t at = kData;
  for (const char* s : kStrings) {
    m.poke(at, s, static_cast<uint32_t>(std::strlen(s) + 1));
    at += kStringSlot;
  }
  m.poke(kReadOnly, "f", 2);
}

// What the program mapped goes again with its kernel.
void unmap_program_memory(Kernel& kernel) {
  for (const auto& [addr, size] : kernel.mappings)
    if (!kernel.memory().unmap(addr, size)) fail("cannot unmap the program's memory");
}

// One argument register: raw bits, or a pointer into one of the regions
// (near their ends more often than not), or a small number.
uint32_t argument(FuzzedDataProvider& in) {
  uint8_t kind = in.ConsumeIntegral<uint8_t>();
  switch (kind % 8) {
    case 0:
      return in.ConsumeIntegral<uint32_t>();
    case 1:
      return kData + in.ConsumeIntegralInRange<uint32_t>(0, kDataSize - 1);
    case 2:
      return kData + kStringSlot * in.ConsumeIntegralInRange<uint32_t>(0, std::size(kStrings) - 1);
    case 3:
      return kReadOnly - 32 + in.ConsumeIntegralInRange<uint32_t>(0, 63);
    case 4:
      return static_cast<uint32_t>(in.ConsumeIntegral<int8_t>());
    case 5:
      return kTopPage + in.ConsumeIntegralInRange<uint32_t>(0, kiv::layout::kPageSize - 1);
    case 6:
      return kiv::layout::kMmapBase + (in.ConsumeIntegral<uint16_t>() << 12);
    default:
      return in.ConsumeIntegral<uint16_t>();
  }
}

void store(Machine& machine, FuzzedDataProvider& in) {
  uint32_t offset = in.ConsumeIntegralInRange<uint32_t>(0, kDataSize - 1);
  std::string bytes = in.ConsumeBytesAsString(in.ConsumeIntegralInRange<size_t>(0, 64));
  uint32_t room = kDataSize - offset;
  uint32_t n = std::min<uint32_t>(room, static_cast<uint32_t>(bytes.size()));
  machine.memory().poke(kData + offset, bytes.data(), n);
}

void trap(Machine& machine, Kernel& kernel, FuzzedDataProvider& in) {
  uint8_t pick = in.ConsumeIntegral<uint8_t>();
  uint32_t number = pick < kCallCount ? kCalls[pick]
                    : pick == 255     ? in.ConsumeIntegral<uint32_t>()
                                      : pick;
  static constexpr int kArgs[] = {UC_X86_REG_EBX, UC_X86_REG_ECX, UC_X86_REG_EDX,
                                  UC_X86_REG_ESI, UC_X86_REG_EDI, UC_X86_REG_EBP};
  machine.set_reg(UC_X86_REG_EAX, number);
  for (int reg : kArgs) machine.set_reg(reg, argument(in));
  kernel.on_trap(machine);
  if (kernel.mapped_bytes > kiv::layout::kMmapCap) fail("mapped memory past the cap");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Console input is empty: a read or getkey must not wait for a terminal.
  int null = open("/dev/null", O_RDWR);
  dup2(null, STDIN_FILENO);
  close(null);
  g_trace = std::fopen("/dev/null", "w");
  // Memory-backed when possible: writefile's fsync calls cost nothing there.
  const char* tmp = std::getenv("TMPDIR");
  std::string base = fs::is_directory("/dev/shm") ? "/dev/shm" : tmp && *tmp ? tmp : "/tmp";
  std::string box = base + "/kiv-gateway-fuzz-XXXXXX";
  if (!mkdtemp(box.data())) fail("cannot make the scratch directory");
  g_box = box;
  g_root = g_box / "root";
  fs::create_directory(g_root);
  std::atexit([] { fs::remove_all(g_box); });
  g_machine = new Machine;
  map_memory(*g_machine);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  reset_root();
  const int descriptors = open_descriptors();
  {
    FuzzedDataProvider in(data, size);
    Machine& machine = *g_machine;
    reset_memory(machine);
    Kernel kernel(machine, {g_root.string(), /*fast=*/true, g_trace});
    kiv::CompositorSettings settings;
    settings.width = 64;  // small windows: the services, not the pixel loops, are under test
    settings.height = 48;
    settings.frame_limit = 40;
    settings.script = {{0, kiv::GuiEvent::key('a')}, {2, kiv::GuiEvent::mouse(5, 6, 1)}};
    kiv::Compositor compositor(kiv::make_headless_display(), settings);
    kiv::install_gui_services(kernel, compositor);
    for (int step = 0; step < kMaxSteps && in.remaining_bytes() > 0; ++step) {
      if (in.ConsumeIntegral<uint8_t>() % 4 == 0)
        store(machine, in);
      else
        trap(machine, kernel, in);
    }
    unmap_program_memory(kernel);
  }
  if (open_descriptors() != descriptors) fail("host descriptors left open after the run");
  check_box();
  return 0;
}
