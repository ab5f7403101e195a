// The ELF loader on arbitrary files: load_elf_image either refuses the file
// with a LoadError or returns an image, which is then set up as a process
// the way kivhost starts one. Anything else (a sanitizer report, another
// exception, a crash) is a finding.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "elf_image.h"
#include "layout.h"
#include "machine.h"
#include "process.h"
#include "unique_fd.h"

namespace {

// The input as a file that the loader opens by path, without touching the disk.
kiv::UniqueFd file_of(const uint8_t* data, size_t size) {
  kiv::UniqueFd fd(memfd_create("elf", MFD_CLOEXEC));
  if (!fd.valid()) return fd;
  while (size > 0) {
    ssize_t n = write(fd.get(), data, size);
    if (n <= 0) return kiv::UniqueFd();
    data += n;
    size -= static_cast<size_t>(n);
  }
  return fd;
}

// Unmaps the segments and the stack that prepare_process mapped, and
// checks that nothing else was.
void unmap_all(kiv::Machine& machine, const kiv::ElfImage& image) {
  kiv::GuestMemory& memory = machine.memory();
  for (const kiv::Segment& s : image.segments) {
    uint32_t start = kiv::layout::page_floor(s.vaddr);
    auto end = static_cast<uint32_t>(kiv::layout::page_ceil(uint64_t{s.vaddr} + s.memsz));
    memory.unmap(start, end - start);
  }
  memory.unmap(kiv::layout::kStackBase, kiv::layout::kStackSize);
  if (memory.overlaps(0, 0x100000000ull)) {
    std::fprintf(stderr, "elf loader fuzzer: memory left mapped after unmapping\n");
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kiv::UniqueFd fd = file_of(data, size);
  if (!fd.valid()) return 0;
  std::string path = "/proc/self/fd/" + std::to_string(fd.get());
  kiv::ElfImage image;
  try {
    image = kiv::load_elf_image(path);
  } catch (const kiv::LoadError&) {
    return 0;
  }
  image.symbols.describe(image.entry);
  // One engine for all inputs (a new one costs more than the input): what
  // an input mapped is unmapped again.
  static kiv::Machine machine;
  try {
    kiv::prepare_process(machine, image, {"prog", "an argument"});
  } catch (const kiv::LoadError&) {
  }
  unmap_all(machine, image);
  return 0;
}
