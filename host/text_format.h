// printf-style formatting into a std::string (the host's compiler has no
// std::format yet).
#pragma once

#include <string>

namespace kiv {

std::string strprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The bytes as a C-like quoted literal, at most `limit` of them, with "..."
// after the closing quote when some were left out.
std::string quote_bytes(const void* data, size_t size, size_t limit = 48);

}  // namespace kiv
