// Images for tests: PNG files read back into pixels, and written from
// pixels (for the actual and difference pictures of a failed comparison).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kivtest {

// An image as 0x00RRGGBB pixels, row after row.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;
  uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// Reads a PNG file through libpng; throws when it cannot.
Image read_png(const std::string& path);
// Writes the image as an RGB PNG file; throws when it cannot.
void write_png(const std::string& path, const Image& image);

}  // namespace kivtest
