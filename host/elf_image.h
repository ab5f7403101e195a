// A kiv executable read from disk and checked: a static 32-bit i386 ELF
// executable whose loadable segments lie in the program's part of the
// address space and whose entry point is in an executable segment.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "symbol_table.h"

namespace kiv {

// Why an executable cannot be run, in one line.
class LoadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Segment {
  uint32_t vaddr;
  uint32_t memsz;
  int prot;                    // kProtRead | kProtWrite | kProtExec
  std::vector<uint8_t> bytes;  // the file's part; the rest up to memsz is zero
};

struct ElfImage {
  uint32_t entry = 0;
  std::vector<Segment> segments;
  SymbolTable symbols;
};

ElfImage load_elf_image(const std::string& path);

}  // namespace kiv
