// The ELF loader on arbitrary files: load_elf_image either refuses the file
// with a LoadError or returns an image, which is then set up as a process
// the way kivhost starts one. Anything else (a sanitizer report, another
// exception, a crash) is a finding.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "elf_image.h"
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
  kiv::Machine machine;
  try {
    kiv::prepare_process(machine, image, {"prog", "an argument"});
  } catch (const kiv::LoadError&) {
  }
  return 0;
}
