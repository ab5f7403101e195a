/*
 * Builds text for diagnostic output. strprintf formats printf-style into a std::string by
 * measuring first and then writing. quote_bytes shows raw bytes as an escaped, quoted literal, cut
 * off at a limit.
 */
#include "text_format.h"

#include <cstdarg>
#include <cstdio>

namespace kiv {

std::string strprintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  // The measuring vsnprintf uses up args, so the writing pass needs its own copy taken beforehand.
  va_copy(again, args);
  int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  // The size of size()+1 lets vsnprintf put its NUL into the terminator slot that std::string
  // keeps. When n is zero or negative, the result stays empty.
  if (n > 0) std::vsnprintf(out.data(), out.size() + 1, format, again);
  va_end(again);
  return out;
}

std::string quote_bytes(const void* data, size_t size, size_t limit) {
  auto* p = static_cast<const unsigned char*>(data);
  std::string out = "\"";
  size_t shown = size < limit ? size : limit;
  for (size_t i = 0; i < shown; ++i) {
    unsigned char c = p[i];
    switch (c) {
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        // Any other byte, such as 0x7f or 0xc3, becomes \x7f or \xc3.
        if (c >= 0x20 && c < 0x7f) {
          out += static_cast<char>(c);
        } else {
          char esc[8];
          std::snprintf(esc, sizeof esc, "\\x%02x", c);
          out += esc;
        }
    }
  }
  out += '"';
  if (shown < size) out += "...";
  return out;
}

}  // namespace kiv
