/*
 * Sets up a new process in the machine. prepare_process maps each ELF segment and copies its bytes
 * in, resets the CPU, builds the initial stack of argc, argv and an empty envp under the stack
 * top, and points esp at argc. Any failure throws LoadError.
 */
#include "process.h"

#include <unicorn/unicorn.h>

#include "layout.h"

namespace kiv {

namespace {

// Arguments may use at most this much of the stack.
constexpr uint32_t kMaxArgumentBytes = 256 * 1024;

}  // namespace

bool load_segments(Machine& machine, const ElfImage& image) {
  for (const Segment& s : image.segments) {
    uint32_t start = layout::page_floor(s.vaddr);
    // Summed in 64 bits so that vaddr + memsz near 4 GiB cannot wrap before rounding. For example,
    // vaddr 0x10234 with memsz 0x100 maps 0x10000 to 0x11000.
    auto end = static_cast<uint32_t>(layout::page_ceil(uint64_t{s.vaddr} + s.memsz));
    if (!machine.memory().map(start, end - start, s.prot)) return false;
    if (!machine.memory().poke(s.vaddr, s.bytes.data(), static_cast<uint32_t>(s.bytes.size())))
      return false;
  }
  return true;
}

uint32_t build_initial_stack(Machine& machine, const std::vector<std::string>& args) {
  GuestMemory& memory = machine.memory();
  if (!memory.map(layout::kStackBase, layout::kStackSize, kProtRead | kProtWrite)) return 0;
  // Space for argc, n argv pointers, the argv NULL and the envp NULL, plus each string with its
  // NUL.
  size_t bytes = (args.size() + 3) * 4;
  for (const std::string& a : args) bytes += a.size() + 1;
  if (bytes > kMaxArgumentBytes) return 0;

  uint32_t at = layout::kStackTop;
  std::vector<uint32_t> words;  // argc, argv[0..n-1], NULL, envp NULL
  words.push_back(static_cast<uint32_t>(args.size()));
  for (const std::string& a : args) {
    at -= static_cast<uint32_t>(a.size() + 1);
    memory.poke(at, a.c_str(), static_cast<uint32_t>(a.size() + 1));
    words.push_back(at);
  }
  words.push_back(0);
  words.push_back(0);
  // For the arguments "a" and "bc", at = 0xc0000000 - 2 - 3 = 0xbffffffb, which rounds down to
  // 0xbffffff0. Five words then give 0xbfffffdc, the esp returned, where argc sits.
  at &= ~uint32_t{15};
  at -= static_cast<uint32_t>(words.size() * 4);
  memory.poke(at, words.data(), static_cast<uint32_t>(words.size() * 4));
  return at;
}

void prepare_process(Machine& machine, const ElfImage& image,
                     const std::vector<std::string>& args) {
  if (!load_segments(machine, image)) throw LoadError("cannot map the program's segments");
  machine.reset_cpu();
  uint32_t sp = build_initial_stack(machine, args);
  // 0 means that either the stack mapping failed or the arguments were over the byte limit.
  if (sp == 0) throw LoadError("the arguments do not fit on the stack");
  machine.set_reg(UC_X86_REG_ESP, sp);
}

}  // namespace kiv
