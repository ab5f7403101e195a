/*
 * Builds the single Font on first use from the generated bitmaps, expanding each row bit into an
 * all-ones or all-zero 32-bit mask and recording which rows hold ink. draw() walks the text one
 * 8-pixel cell per byte and clips each cell's ink rows and its columns to the surface. It then
 * hands the visible part to draw_cell(), which blends color into the surface under the masks.
 */
#include "gui/font.h"

#include <algorithm>

#include "gui/font_data.h"

namespace kiv {

namespace {

static_assert(kFontGlyphWidth == Font::kCellWidth && kFontGlyphHeight == Font::kCellHeight);

// The placeholder for bytes the font has no glyph for: a hollow box that
// sits on the same base line as the letters.
constexpr uint8_t kPlaceholderBits[kFontGlyphHeight] = {
    0x00, 0x00, 0x00, 0x7e, 0x42, 0x42, 0x42, 0x42, 0x42, 0x42, 0x42, 0x42, 0x7e, 0x00, 0x00, 0x00};

}  // namespace

const Font& Font::get() {
  static const Font font;
  return font;
}

Font::Font() {
  for (int i = 0; i < static_cast<int>(glyphs_.size()); ++i) {
    // glyphs_ has one slot more than the font has glyphs; that last slot, kPlaceholder, gets the
    // placeholder bits.
    const uint8_t* bits = i < kFontGlyphCount ? kFontGlyphs[i] : kPlaceholderBits;
    Glyph& g = glyphs_[i];
    g.ink_top = kCellHeight;
    g.ink_bottom = 0;
    for (int r = 0; r < kCellHeight; ++r) {
      for (int c = 0; c < kCellWidth; ++c)
        g.rows[r][c] = (bits[r] & (0x80 >> c)) ? 0xffffffffu : 0u;
      if (bits[r]) {
        g.ink_top = std::min(g.ink_top, r);
        g.ink_bottom = r + 1;
      }
    }
    if (g.ink_bottom == 0) g.ink_top = 0;  // a blank glyph: nothing to draw
  }
}

const Font::Glyph& Font::glyph(unsigned char c) const {
  if (c < kFontFirstChar || c > kFontLastChar) return glyphs_[kPlaceholder];
  return glyphs_[c - kFontFirstChar];
}

bool Font::pixel(unsigned char c, int col, int row) const {
  return glyph(c).rows[row][col] != 0;
}

void Font::draw(Framebuffer& fb, int32_t x, int32_t y, std::string_view text,
                uint32_t color) const {
  if (clip_span(y, kCellHeight, fb.height()).empty()) return;
  int64_t cell_x = x;
  for (unsigned char c : text) {
    // A cell past the right edge has every later cell further right, so drawing stops here.
    if (cell_x >= fb.width()) break;
    Span cols = clip_span(cell_x, kCellWidth, fb.width());
    const Glyph& g = glyph(c);
    Span rows = clip_span(int64_t{y} + g.ink_top, g.ink_bottom - g.ink_top, fb.height());
    if (!cols.empty() && !rows.empty()) {
      // first_row counts from the glyph's top, not from ink_top: with y -5 and ink_top 3 the ink
      // starts at surface row -2, is clipped to row 0, and first_row is 5.
      Cell cell{cols, rows, static_cast<int>(cols.begin - cell_x),
                static_cast<int>(rows.begin - y)};
      draw_cell(fb, g, cell, color);
    }
    cell_x += kCellWidth;
  }
}

void Font::draw_cell(Framebuffer& fb, const Glyph& g, const Cell& cell, uint32_t color) const {
  const int n = cell.cols.end - cell.cols.begin;
  for (int y = cell.rows.begin; y < cell.rows.end; ++y) {
    uint32_t* dst = fb.row(y) + cell.cols.begin;
    const uint32_t* mask = g.rows[y - cell.rows.begin + cell.first_row].data() + cell.first_col;
    if (n == kCellWidth) {
      // The common whole-cell case, with a fixed trip count.
      for (int i = 0; i < kCellWidth; ++i) dst[i] = (dst[i] & ~mask[i]) | (color & mask[i]);
    } else {
      for (int i = 0; i < n; ++i) dst[i] = (dst[i] & ~mask[i]) | (color & mask[i]);
    }
  }
}

}  // namespace kiv
