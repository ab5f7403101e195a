// The executable's symbols, for calling functions by name and for naming
// the code near an address in fault reports.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kiv {

struct Symbol {
  std::string name;
  uint32_t address;
  uint32_t size;
};

class SymbolTable {
 public:
  void add(Symbol symbol);
  void finish();  // sorts by address; call once after the last add
  std::optional<uint32_t> address_of(std::string_view name) const;
  // "name+0x1c" for the nearest symbol at or below the address, or "?".
  std::string describe(uint32_t address) const;
  bool empty() const { return by_address_.empty(); }

 private:
  std::vector<Symbol> by_address_;
  std::unordered_map<std::string, uint32_t> by_name_;
};

}  // namespace kiv
