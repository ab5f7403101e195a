// The build's font converter (psf2cpp) on small made-up fonts: PSF1 and
// PSF2, compressed or not, with and without a Unicode table, and the
// malformed fonts it must refuse.
#include <gtest/gtest.h>

#include <filesystem>
#include <zlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "gui_test_support.h"
#include "run_command.h"

namespace kivtest {
namespace {

using Bytes = std::vector<uint8_t>;

void put32(Bytes* b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b->push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void put16(Bytes* b, uint32_t v) {
  b->push_back(static_cast<uint8_t>(v));
  b->push_back(static_cast<uint8_t>(v >> 8));
}

// Glyph i has every row equal to i, so a glyph shows which one it is.
void put_glyphs(Bytes* b, int count) {
  for (int i = 0; i < count; ++i) b->insert(b->end(), 16, static_cast<uint8_t>(i));
}

// The glyph that the fonts' tables give to character c: the ASCII range
// in reverse order.
int mapped_glyph(int c) {
  return 0x20 + 0x7e - c;
}

// A PSF2 font of 256 glyphs; its table leaves out the character `unmapped`.
Bytes psf2(uint32_t width, bool with_table, int unmapped = -1) {
  Bytes b;
  put32(&b, 0x864ab572);
  put32(&b, 0);
  put32(&b, 32);
  put32(&b, with_table ? 1 : 0);
  put32(&b, 256);
  put32(&b, 16);
  put32(&b, 16);
  put32(&b, width);
  put_glyphs(&b, 256);
  if (!with_table) return b;
  for (int g = 0; g < 256; ++g) {
    // Glyph 5 also carries a sequence that starts with 'A': not a mapping of 'A'.
    if (g == 5) b.insert(b.end(), {0xc3, 0xa9, 0xfe, 'A', 0xcc, 0x81});
    // mapped_glyph is its own inverse: glyph g is character mapped_glyph(g).
    if (g >= 0x20 && g <= 0x7e && mapped_glyph(g) != unmapped)
      b.push_back(static_cast<uint8_t>(mapped_glyph(g)));
    b.push_back(0xff);
  }
  return b;
}

Bytes psf1(bool with_table) {
  Bytes b{0x36, 0x04, static_cast<uint8_t>(with_table ? 0x07 : 0x01), 16};
  put_glyphs(&b, 512);
  if (!with_table) return b;
  for (int g = 0; g < 512; ++g) {
    if (g == 3) {
      put16(&b, 0xfffe);  // a sequence only: no single mapping
      put16(&b, 'A');
      put16(&b, 0x301);
    }
    if (g >= 0x20 && g <= 0x7e) put16(&b, static_cast<uint32_t>(mapped_glyph(g)));
    put16(&b, 0xffff);
  }
  return b;
}

std::string write_file(const TempDir& dir, const std::string& name, const Bytes& b) {
  return dir.write(name, std::string(b.begin(), b.end()));
}

std::string write_gz(const TempDir& dir, const std::string& name, const Bytes& b) {
  std::string path = dir.file(name);
  gzFile f = gzopen(path.c_str(), "wb");
  gzwrite(f, b.data(), static_cast<unsigned>(b.size()));
  gzclose(f);
  return path;
}

struct Converted {
  CommandResult run;
  std::string source;
};

Converted convert(const TempDir& dir, const std::string& font) {
  std::string licence = dir.write("LICENCE", "Made-up font licence.\n\nSecond paragraph.\n");
  std::string out = dir.file("font_data.cpp");
  std::remove(out.c_str());
  CommandResult r = run_command({KIV_PSF2CPP_PATH, font, licence, out});
  bool written = std::filesystem::exists(out);
  return {r, written ? dir.read("font_data.cpp") : ""};
}

// The generated row of character c, e.g. "{0x41, 0x41, ...}".
std::string row_of(const std::string& source, int c) {
  char tag[16];
  std::snprintf(tag, sizeof tag, "// 0x%02x\n", c);
  size_t end = source.find(tag);
  if (end == std::string::npos) return "";
  size_t begin = source.rfind('{', end);
  return source.substr(begin, source.find('}', begin) - begin + 1);
}

std::string row_of_glyph(int glyph) {
  char hex[8];
  std::snprintf(hex, sizeof hex, "0x%02x", glyph);
  std::string row = "{";
  for (int i = 0; i < 16; ++i) row += (i ? ", " : "") + std::string(hex);
  return row + "}";
}

TEST(GuiFontConverter, TakesEachCharactersGlyphThroughTheUnicodeTable) {
  TempDir dir;
  const std::pair<const char*, std::string> fonts[] = {
      {"PSF2", write_file(dir, "a.psf", psf2(8, true))},
      {"PSF2, compressed", write_gz(dir, "a.psf.gz", psf2(8, true))},
      {"PSF1 with sequences, compressed", write_gz(dir, "b.psf.gz", psf1(true))},
  };
  for (const auto& [what, font] : fonts) {
    SCOPED_TRACE(what);
    Converted c = convert(dir, font);
    ASSERT_EQ(c.run.status, 0) << c.run.err;
    for (int ch : {0x20, int{'A'}, int{'q'}, 0x7e})
      EXPECT_EQ(row_of(c.source, ch), row_of_glyph(mapped_glyph(ch)));
    EXPECT_NE(c.source.find("// Made-up font licence.\n//\n// Second paragraph.\n"),
              std::string::npos);
  }
}

TEST(GuiFontConverter, WithoutATableTheCodeIsTheGlyphNumber) {
  TempDir dir;
  for (const std::string& font :
       {write_file(dir, "c.psf", psf2(8, false)), write_file(dir, "d.psf", psf1(false))}) {
    SCOPED_TRACE(font);
    Converted c = convert(dir, font);
    ASSERT_EQ(c.run.status, 0) << c.run.err;
    EXPECT_EQ(row_of(c.source, 'A'), row_of_glyph('A'));
  }
}

TEST(GuiFontConverter, RefusesMalformedFontsAndWritesNothing) {
  TempDir dir;
  Bytes truncated = psf2(8, true);
  truncated.resize(32 + 100 * 16);
  const std::pair<std::string, std::string> cases[] = {
      {write_file(dir, "e.psf", truncated), "the font file is truncated"},
      {write_file(dir, "f.psf", psf2(9, true)), "expected an 8x16 font"},
      {write_file(dir, "h.psf", psf2(8, true, 'A')), "the font has no glyph for U+0041"},
      {write_file(dir, "g.psf", {'n', 'o', 't', ' ', 'a', ' ', 'f', 'o', 'n', 't'}),
       "not a PSF font"},
      {dir.file("missing.psf"), "cannot open " + dir.file("missing.psf")},
  };
  for (const auto& [font, message] : cases) {
    SCOPED_TRACE(message);
    Converted c = convert(dir, font);
    EXPECT_EQ(c.run.status, 1);
    EXPECT_EQ(c.run.err, "psf2cpp: " + font + ": " + message + "\n");
    EXPECT_EQ(c.source, "");
  }
}

}  // namespace
}  // namespace kivtest
