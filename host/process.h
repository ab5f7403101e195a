// Starting a program: its segments mapped with their protections, the
// stack with the argument count and vector, the processor reset.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "elf_image.h"
#include "machine.h"

namespace kiv {

// Maps every loadable segment (bss zero-filled); false when the memory
// cannot be mapped.
bool load_segments(Machine& machine, const ElfImage& image);

// Maps the stack and lays out the strings, a null-terminated argument
// vector, an empty environment and the argument count at the stack
// pointer. Returns the initial stack pointer, or 0 when the arguments do
// not fit.
uint32_t build_initial_stack(Machine& machine, const std::vector<std::string>& args);

// Both of the above, then the processor set up to enter the program.
// Throws LoadError when the program cannot be set up.
void prepare_process(Machine& machine, const ElfImage& image, const std::vector<std::string>& args);

}  // namespace kiv
