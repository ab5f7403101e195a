// Drawing on a compositor surface: rectangle fills and outlines clipped
// to the surface whatever their coordinates, and text in the 8x16 font,
// checked pixel by pixel against the font's bitmaps.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "gui/font.h"
#include "gui/font_data.h"
#include "gui/framebuffer.h"

namespace kivtest {
namespace {

using kiv::Font;
using kiv::Framebuffer;

// Any drawn pixel must show this value, and each test expects a new surface to hold 0 everywhere,
// so the two are never confused.
constexpr uint32_t kInk = 0x00abcdef;
// The surface is small enough that each case checks every pixel, while the extreme cases put their
// edges billions of pixels away.
constexpr int kW = 20;
constexpr int kH = 10;

// A half-open box, so kNothing below contains no pixel because x0 == x1.
struct Box {
  int x0, y0, x1, y1;  // covered pixels: x0 <= x < x1, y0 <= y < y1
  bool contains(int x, int y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
};
constexpr Box kNothing{0, 0, 0, 0};
constexpr Box kAll{0, 0, kW, kH};

// A rectangle as handed to fill_rect or outline_rect, paired with the part of the surface it may
// cover.
struct FillCase {
  const char* what;
  int32_t x, y, w, h;
  Box covered;
};

// Each expected box is the rectangle clipped to 0..kW by 0..kH. For example, (-2, -3, 5, 5) spans
// x -2..3 and y -3..2, which clips to {0, 0, 3, 2}. In the INT_MIN and INT_MAX rows, x + w leaves
// the 32-bit range or lands just short of the surface. INT_MIN + INT_MAX is -1, so "far left,
// widest" ends before column 0. -1 + INT_MAX reaches far past kW, so "from -1, largest" covers
// everything.
const FillCase kFillCases[] = {
    {"inside", 2, 3, 4, 5, {2, 3, 6, 8}},
    {"the whole surface", 0, 0, kW, kH, kAll},
    {"one pixel", 19, 9, 1, 1, {19, 9, 20, 10}},
    {"over every edge", -5, -5, 40, 40, kAll},
    {"over the top-left corner", -2, -3, 5, 5, {0, 0, 3, 2}},
    {"over the bottom-right corner", 18, 8, 5, 5, {18, 8, 20, 10}},
    {"just right of the surface", kW, 0, 5, 5, kNothing},
    {"just below the surface", 0, kH, 5, 5, kNothing},
    {"ending at the left edge", -5, 0, 5, 5, kNothing},
    {"ending at the top edge", 0, -5, 5, 5, kNothing},
    {"zero width", 2, 2, 0, 5, kNothing},
    {"zero height", 2, 2, 5, 0, kNothing},
    {"negative width", 8, 2, -3, 5, kNothing},
    {"negative height", 2, 8, 5, -3, kNothing},
    {"smallest width", 2, 2, INT_MIN, 5, kNothing},
    {"far right, widest", INT_MAX, 0, INT_MAX, kH, kNothing},
    {"far below, tallest", 0, INT_MAX, kW, INT_MAX, kNothing},
    {"far left, widest: ends at -1", INT_MIN, 0, INT_MAX, kH, kNothing},
    {"far top-left, largest", INT_MIN, INT_MIN, INT_MAX, INT_MAX, kNothing},
    {"from -1, largest", -1, -1, INT_MAX, INT_MAX, kAll},
    {"last pixel, largest", kW - 1, kH - 1, INT_MAX, INT_MAX, {kW - 1, kH - 1, kW, kH}},
};

// Checks every pixel of the surface: ink inside the box, 0 elsewhere. A fatal assertion here
// returns from this helper at the first wrong pixel.
void expect_only(const Framebuffer& fb, const Box& box, uint32_t ink) {
  for (int y = 0; y < fb.height(); ++y)
    for (int x = 0; x < fb.width(); ++x)
      ASSERT_EQ(fb.at(x, y), box.contains(x, y) ? ink : 0u) << "pixel " << x << "," << y;
}

TEST(GuiFramebuffer, FillRectCoversExactlyTheClippedRectangle) {
  for (const FillCase& c : kFillCases) {
    SCOPED_TRACE(c.what);
    // A fresh surface per case, so ink left by one case cannot satisfy the next.
    Framebuffer fb(kW, kH);
    fb.fill_rect(c.x, c.y, c.w, c.h, kInk);
    expect_only(fb, c.covered, kInk);
  }
}

TEST(GuiFramebuffer, ClearFillsEveryPixel) {
  Framebuffer fb(kW, kH);
  fb.clear(kInk);
  expect_only(fb, kAll, kInk);
}

// (2, 1, 6, 4) covers x 2..7 and y 1..4. Its one-pixel border is that box minus the interior x
// 3..6, y 2..3, which must stay 0.
TEST(GuiFramebuffer, OutlineDrawsTheInsideBorderOnly) {
  Framebuffer fb(kW, kH);
  fb.outline_rect(2, 1, 6, 4, kInk);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      bool inside = Box{2, 1, 8, 5}.contains(x, y);
      bool border = inside && !Box{3, 2, 7, 4}.contains(x, y);
      ASSERT_EQ(fb.at(x, y), border ? kInk : 0u) << "pixel " << x << "," << y;
    }
  }
}

// Only checks that nothing lands outside the clipped rectangle. Which pixels inside it are drawn
// is not checked here, since an outline covers only its edges.
TEST(GuiFramebuffer, OutlineOfExtremeRectanglesDrawsOnlyVisibleEdges) {
  for (const FillCase& c : kFillCases) {
    SCOPED_TRACE(c.what);
    Framebuffer fb(kW, kH);
    fb.outline_rect(c.x, c.y, c.w, c.h, kInk);
    // Every pixel drawn belongs to the clipped rectangle.
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) {
        if (!c.covered.contains(x, y)) {
          ASSERT_EQ(fb.at(x, y), 0u) << x << "," << y;
        }
      }
    }
  }
  Framebuffer fb(kW, kH);
  // The left and top edges sit at -1. The right and bottom edges sit near -1 + INT_MAX, far past
  // the surface. The fill covers everything, but the outline must draw nothing.
  fb.outline_rect(-1, -1, INT_MAX, INT_MAX, kInk);  // all four edges lie outside
  expect_only(fb, kNothing, kInk);
}

TEST(GuiFramebuffer, ResizeKeepsTheSharedTopLeftPartAndClampsTheSize) {
  Framebuffer fb(4, 3);
  fb.fill_rect(0, 0, 4, 3, kInk);
  // Growing the width to 6 and shrinking the height to 2 keeps columns 0..3 of rows 0..1 inked.
  // The new columns 4..5 must read 0.
  fb.resize(6, 2);
  ASSERT_EQ(fb.width(), 6);
  ASSERT_EQ(fb.height(), 2);
  expect_only(fb, {0, 0, 4, 2}, kInk);
  // Out-of-range sides are clamped: 0 becomes 1 and kMaxSide + 1 becomes kMaxSide.
  fb.resize(0, Framebuffer::kMaxSide + 1);
  EXPECT_EQ(fb.width(), 1);
  EXPECT_EQ(fb.height(), Framebuffer::kMaxSide);
}

// The font's own bitmap bit for byte c at (col, row) of its cell.
bool font_bit(unsigned char c, int col, int row) {
  // Glyph rows are indexed from kFontFirstChar. Column 0 is the row byte's top bit, so column 2
  // tests 0x20.
  return (kiv::kFontGlyphs[c - kiv::kFontFirstChar][row] & (0x80 >> col)) != 0;
}

// What text drawn at (x, y) should leave at surface pixel (px, py).
uint32_t expected_text_pixel(const std::string& text, int64_t x, int64_t y, int px, int py) {
  // 64-bit so that px - x cannot overflow when x is INT_MIN or near INT_MAX. For example, text at
  // x = -5 gives dx = 5 at px = 0, which is column 5 of the first character.
  int64_t dx = px - x, dy = py - y;
  // Outside the block 8 * length columns wide and 16 rows high, nothing is drawn.
  if (dx < 0 || dy < 0 || dy >= 16 || dx >= 8 * static_cast<int64_t>(text.size())) return 0;
  unsigned char c = static_cast<unsigned char>(text[static_cast<size_t>(dx / 8)]);
  return font_bit(c, static_cast<int>(dx % 8), static_cast<int>(dy)) ? kInk : 0;
}

struct TextCase {
  const char* what;
  int32_t x, y;
};

TEST(GuiText, GlyphsMatchTheFontBitmapsAndClipAtEveryEdge) {
  const std::string text = "A~g|";
  // At x = 25 on a 40-wide surface, 15 columns show: all of the first glyph and 7 columns of the
  // second. At -16 and -32 the text ends exactly at row or column -1, so nothing shows.
  const TextCase cases[] = {
      {"inside", 3, 2},
      {"over the top-left corner", -5, -7},
      {"over the right edge", 25, 3},
      {"over the bottom edge", 1, 30},
      {"far left", INT_MIN, 0},
      {"far right", INT_MAX - 3, 0},
      {"far above", 0, INT_MIN},
      {"far below", 0, INT_MAX},
      {"just above", 0, -16},
      {"just left", -32, 0},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.what);
    Framebuffer fb(40, 40);
    Font::get().draw(fb, c.x, c.y, text, kInk);
    for (int y = 0; y < fb.height(); ++y)
      for (int x = 0; x < fb.width(); ++x)
        ASSERT_EQ(fb.at(x, y), expected_text_pixel(text, c.x, c.y, x, y)) << x << "," << y;
  }
}

TEST(GuiText, DrawsOverTheBackgroundWithoutTouchingUnsetPixels) {
  // The surface is exactly one 8x16 cell, so every pixel of the glyph is checked.
  Framebuffer fb(8, 16);
  fb.clear(0x00112233);
  Font::get().draw(fb, 0, 0, "A", kInk);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 8; ++x) ASSERT_EQ(fb.at(x, y), font_bit('A', x, y) ? kInk : 0x00112233u);
}

TEST(GuiText, TheFontHoldsTheConsoleFontsAsciiGlyphs) {
  // The console font's capital A, as its bitmap has it.
  const uint8_t a[16] = {0,    0,    0x3c, 0x42, 0x42, 0x42, 0x42, 0x7e,
                         0x42, 0x42, 0x42, 0x42, 0,    0,    0,    0};
  // Row 0 of the A cell corresponds to row 0 of this array.
  EXPECT_EQ(std::memcmp(kiv::kFontGlyphs['A' - kiv::kFontFirstChar], a, 16), 0);
  // Every printable character but the space has ink, and no two look alike.
  for (int c = 0x21; c <= 0x7e; ++c) {
    bool ink = false;
    for (int row = 0; row < 16; ++row) ink |= kiv::kFontGlyphs[c - 0x20][row] != 0;
    EXPECT_TRUE(ink) << "character " << c;
    // Comparing against every earlier character, the space included, also shows that no printable
    // glyph is blank.
    for (int d = 0x20; d < c; ++d)
      EXPECT_NE(std::memcmp(kiv::kFontGlyphs[c - 0x20], kiv::kFontGlyphs[d - 0x20], 16), 0)
          << c << " and " << d;
  }
}

TEST(GuiText, BytesWithoutAGlyphDrawTheSameVisiblePlaceholder) {
  Framebuffer reference(8, 16);
  // The glyph drawn for 0x01 serves as the reference for the placeholder.
  Font::get().draw(reference, 0, 0, "\x01", kInk);
  int ink = 0;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 8; ++x) ink += reference.at(x, y) == kInk;
  // At least 20 inked pixels, a set corner and an empty middle rule out a blank or solid
  // reference.
  EXPECT_GE(ink, 20);
  EXPECT_EQ(reference.at(1, 3), kInk);  // a hollow box: corner set, middle empty
  EXPECT_EQ(reference.at(3, 7), 0u);
  // These are control bytes, DEL and bytes above 0x7f. A one-byte std::string holds even 0x00, so
  // the null byte is drawn rather than ending the text.
  for (unsigned char c : {0x00, 0x09, 0x0a, 0x1f, 0x7f, 0x80, 0xff}) {
    SCOPED_TRACE(static_cast<int>(c));
    Framebuffer fb(8, 16);
    Font::get().draw(fb, 0, 0, std::string(1, static_cast<char>(c)), kInk);
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 8; ++x) ASSERT_EQ(fb.at(x, y), reference.at(x, y));
  }
}

}  // namespace
}  // namespace kivtest
