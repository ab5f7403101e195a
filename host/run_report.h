// What kivhost says and returns when a program's run ends other than by
// its own exit.
#pragma once

#include <string>

#include "machine.h"
#include "symbol_table.h"

namespace kiv {

// kivhost's exit statuses besides the program's own (its _exit status,
// modulo 256). Programs should keep below 125 to stay distinguishable.
constexpr int kExitHostError = 125;     // kivhost could not run the program
constexpr int kExitProgramFault = 126;  // the program faulted
constexpr int kExitSignalBase = 128;    // + the signal that stopped the program

// The report of a fault: what happened, where (address and nearest
// symbol), and the registers, one item per line.
std::string fault_report(const Machine& machine, const SymbolTable& symbols);
// The report of a program stopped by a signal, in the same form.
std::string signal_report(const Machine& machine, const SymbolTable& symbols, const char* signal);

}  // namespace kiv
