// psf2cpp: turns the printable ASCII glyphs of an 8x16 PSF console font
// (PSF1 or PSF2, gzip-compressed or plain) into a C++ source file for
// kivhost's compositor, with the font's licence in a comment at its top.
//
//   psf2cpp FONT.psf[.gz] LICENCE.txt OUT.cpp
//
// A font with a Unicode table gives each ASCII code the glyph that the
// table maps it to; a font without one is indexed by the code itself.
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr int kFirst = 0x20;
constexpr int kLast = 0x7e;
constexpr uint32_t kWidth = 8;
constexpr uint32_t kHeight = 16;
constexpr size_t kMaxFontBytes = 4u << 20;

struct Font {
  std::vector<std::vector<uint8_t>> glyphs;  // kHeight bytes each
  std::map<uint32_t, size_t> by_code;        // from the Unicode table
};

std::vector<uint8_t> read_gz(const std::string& path) {
  gzFile f = gzopen(path.c_str(), "rb");
  if (!f) throw std::runtime_error("cannot open " + path);
  std::vector<uint8_t> data;
  uint8_t buf[65536];
  int n;
  while ((n = gzread(f, buf, sizeof buf)) > 0) {
    data.insert(data.end(), buf, buf + n);
    if (data.size() > kMaxFontBytes) break;
  }
  int error;
  std::string message = n < 0 ? gzerror(f, &error) : "";
  gzclose(f);
  if (n < 0) throw std::runtime_error(path + ": " + message);
  if (data.size() > kMaxFontBytes) throw std::runtime_error(path + ": too large for a font");
  return data;
}

uint32_t le16(const std::vector<uint8_t>& d, size_t at) {
  return d[at] | d[at + 1] << 8;
}
uint32_t le32(const std::vector<uint8_t>& d, size_t at) {
  return d[at] | d[at + 1] << 8 | d[at + 2] << 16 | uint32_t{d[at + 3]} << 24;
}

void need(const std::vector<uint8_t>& d, uint64_t end) {
  if (end > d.size()) throw std::runtime_error("the font file is truncated");
}

void read_glyphs(const std::vector<uint8_t>& d, size_t at, size_t count, Font* font) {
  need(d, at + uint64_t{count} * kHeight);
  for (size_t i = 0; i < count; ++i) {
    auto first = d.begin() + static_cast<std::ptrdiff_t>(at + i * kHeight);
    font->glyphs.emplace_back(first, first + kHeight);
  }
}

// PSF1 table: per glyph, 16-bit code points up to 0xffff; after a 0xfffe
// come sequences of several code points, which a single character never uses.
void read_psf1_table(const std::vector<uint8_t>& d, size_t at, Font* font) {
  for (size_t glyph = 0; glyph < font->glyphs.size(); ++glyph) {
    bool sequences = false;
    for (;;) {
      need(d, at + 2);
      uint32_t v = le16(d, at);
      at += 2;
      if (v == 0xffff) break;
      if (v == 0xfffe) sequences = true;
      if (!sequences) font->by_code.emplace(v, glyph);
    }
  }
}

// PSF2 table: per glyph, UTF-8 characters up to a 0xff byte; 0xfe starts
// the sequences. Only single-byte (ASCII) characters matter here.
void read_psf2_table(const std::vector<uint8_t>& d, size_t at, Font* font) {
  for (size_t glyph = 0; glyph < font->glyphs.size(); ++glyph) {
    bool sequences = false;
    for (;;) {
      need(d, at + 1);
      uint8_t b = d[at++];
      if (b == 0xff) break;
      if (b == 0xfe) sequences = true;
      if (!sequences && b < 0x80) font->by_code.emplace(b, glyph);
    }
  }
}

Font parse_psf(const std::vector<uint8_t>& d) {
  Font font;
  need(d, 4);
  if (d[0] == 0x36 && d[1] == 0x04) {
    uint8_t mode = d[2];
    if (d[3] != kHeight) throw std::runtime_error("expected an 8x16 font");
    read_glyphs(d, 4, (mode & 0x01) ? 512 : 256, &font);
    if (mode & 0x06) read_psf1_table(d, 4 + font.glyphs.size() * kHeight, &font);
    return font;
  }
  if (le32(d, 0) != 0x864ab572) throw std::runtime_error("not a PSF font");
  need(d, 32);
  uint32_t header = le32(d, 8), flags = le32(d, 12), count = le32(d, 16);
  uint32_t bytes = le32(d, 20), height = le32(d, 24), width = le32(d, 28);
  if (width != kWidth || height != kHeight || bytes != kHeight)
    throw std::runtime_error("expected an 8x16 font");
  if (count > 65536) throw std::runtime_error("implausible glyph count");
  read_glyphs(d, header, count, &font);
  if (flags & 1) read_psf2_table(d, header + uint64_t{count} * kHeight, &font);
  return font;
}

const std::vector<uint8_t>& glyph_for(const Font& font, int code) {
  size_t index = static_cast<size_t>(code);
  if (!font.by_code.empty()) {
    auto it = font.by_code.find(static_cast<uint32_t>(code));
    if (it == font.by_code.end()) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "%04X", code);
      throw std::runtime_error(std::string("the font has no glyph for U+") + hex);
    }
    index = it->second;
  }
  if (index >= font.glyphs.size()) throw std::runtime_error("the font has too few glyphs");
  return font.glyphs[index];
}

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot open " + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string generate(const Font& font, const std::string& font_name, const std::string& licence) {
  std::ostringstream out;
  out << "// Generated by psf2cpp from " << font_name << "; do not edit.\n//\n"
      << "// The glyphs below are taken from that font, which is distributed under\n"
      << "// the following terms:\n//\n";
  std::istringstream lines(licence);
  for (std::string line; std::getline(lines, line);)
    out << (line.empty() ? "//" : "// ") << line << '\n';
  out << "\n#include \"gui/font_data.h\"\n\nnamespace kiv {\n\n"
      << "const uint8_t kFontGlyphs[kFontGlyphCount][kFontGlyphHeight] = {\n";
  for (int code = kFirst; code <= kLast; ++code) {
    out << "    {";
    const std::vector<uint8_t>& g = glyph_for(font, code);
    for (size_t row = 0; row < kHeight; ++row) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "0x%02x", g[row]);
      out << (row ? ", " : "") << hex;
    }
    char comment[16];
    std::snprintf(comment, sizeof comment, "0x%02x", code);
    out << "},  // " << comment << '\n';
  }
  out << "};\n\n}  // namespace kiv\n";
  return out.str();
}

std::string base_name(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: psf2cpp FONT.psf[.gz] LICENCE.txt OUT.cpp\n", stderr);
    return 2;
  }
  try {
    Font font = parse_psf(read_gz(argv[1]));
    std::string source = generate(font, base_name(argv[1]), read_text(argv[2]));
    std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
    out << source;
    out.close();
    if (!out) throw std::runtime_error(std::string("cannot write ") + argv[3]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "psf2cpp: %s: %s\n", argv[1], e.what());
    std::remove(argv[3]);
    return 1;
  }
  return 0;
}
