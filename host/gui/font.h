// Draws text in the compositor's 8x16 bitmap font. Each glyph row is kept
// pre-expanded as eight all-ones or all-zero pixel masks, so a glyph is
// drawn with a masked blend per row that the compiler vectorises; rows
// without ink above and below the glyph are skipped.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "gui/framebuffer.h"

namespace kiv {

class Font {
 public:
  static constexpr int kCellWidth = 8;
  static constexpr int kCellHeight = 16;

  // The one font, built on first use.
  static const Font& get();

  // Draws `text` with the top-left corner of its first cell at (x, y), one
  // cell per byte, left to right. Bytes outside 0x20..0x7e draw the
  // placeholder, a hollow box. Clipped to the surface.
  void draw(Framebuffer& fb, int32_t x, int32_t y, std::string_view text, uint32_t color) const;

  // Whether the glyph of byte c sets the pixel (col, row) of its cell.
  bool pixel(unsigned char c, int col, int row) const;

 private:
  Font();
  using Row = std::array<uint32_t, kCellWidth>;
  struct Glyph {
    std::array<Row, kCellHeight> rows;
    int ink_top, ink_bottom;  // the rows [ink_top, ink_bottom) hold all its ink
  };
  static constexpr int kPlaceholder = 0x7f - 0x20;  // the slot after '~'

  // The visible part of one cell: surface columns and rows, and where
  // they start within the glyph.
  struct Cell {
    Span cols, rows;
    int first_col, first_row;
  };

  const Glyph& glyph(unsigned char c) const;
  void draw_cell(Framebuffer& fb, const Glyph& g, const Cell& cell, uint32_t color) const;

  std::array<Glyph, 96> glyphs_;
};

}  // namespace kiv
