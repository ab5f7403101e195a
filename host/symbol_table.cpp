/*
 * Keeps every symbol twice: in a name map for lookup by name, and in a vector that finish sorts so
 * addresses can be described by binary search.
 */
#include "symbol_table.h"

#include <algorithm>
#include <cstdio>

namespace kiv {

void SymbolTable::add(Symbol symbol) {
  // For a repeated name, emplace keeps the first address, yet every entry still goes into the
  // address list.
  by_name_.emplace(symbol.name, symbol.address);
  by_address_.push_back(std::move(symbol));
}

void SymbolTable::finish() {
  std::stable_sort(by_address_.begin(), by_address_.end(),
                   [](const Symbol& a, const Symbol& b) { return a.address < b.address; });
}

std::optional<uint32_t> SymbolTable::address_of(std::string_view name) const {
  auto it = by_name_.find(std::string(name));
  if (it == by_name_.end()) return std::nullopt;
  return it->second;
}

std::string SymbolTable::describe(uint32_t address) const {
  auto it = std::upper_bound(by_address_.begin(), by_address_.end(), address,
                             [](uint32_t a, const Symbol& s) { return a < s.address; });
  if (it == by_address_.begin()) return "?";
  --it;
  // A sized symbol that ends below the address does not describe it.
  if (it->size != 0 && address - it->address >= it->size) return "?";
  char offset[16];
  std::snprintf(offset, sizeof offset, "+0x%x", address - it->address);
  return it->name + offset;
}

}  // namespace kiv
