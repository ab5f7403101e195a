// The bitmaps of the compositor's text font: one 8x16 glyph for each
// printable ASCII character, 0x20 to 0x7e, one byte per row from the top,
// the leftmost pixel in the high bit. The data is generated at build time
// from a PSF console font (host/tools/psf2cpp.cpp); the generated file
// carries the font's licence, also kept in LICENSES/.
#pragma once

#include <cstdint>

namespace kiv {

constexpr int kFontFirstChar = 0x20;
constexpr int kFontLastChar = 0x7e;
constexpr int kFontGlyphCount = kFontLastChar - kFontFirstChar + 1;
constexpr int kFontGlyphWidth = 8;
constexpr int kFontGlyphHeight = 16;

extern const uint8_t kFontGlyphs[kFontGlyphCount][kFontGlyphHeight];

}  // namespace kiv
