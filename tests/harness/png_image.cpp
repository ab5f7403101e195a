/*
 * Converts between PNG files and Image pixels. Reading goes through libpng's simplified API as
 * 8-bit RGB and packs each triple into 0x00RRGGBB. Writing copies pixels into a kiv::Framebuffer
 * and delegates to kiv::write_png.
 */
#include "png_image.h"

#include <png.h>

#include <cstring>
#include <stdexcept>

#include "gui/framebuffer.h"
#include "gui/png_writer.h"

namespace kivtest {

// Reads a PNG file through libpng; throws when it cannot.
Image read_png(const std::string& path) {
  png_image png;
  // The simplified API needs a zeroed struct with its version set before begin_read.
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&png, path.c_str()))
    throw std::runtime_error("cannot read " + path + ": " + png.message);
  // Asking for RGB makes libpng convert any stored format to three bytes per pixel; row stride 0
  // means packed rows.
  png.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(png));
  if (!png_image_finish_read(&png, nullptr, rgb.data(), 0, nullptr))
    throw std::runtime_error("cannot decode " + path + ": " + png.message);
  Image image{static_cast<int>(png.width), static_cast<int>(png.height), {}};
  for (size_t i = 0; i + 2 < rgb.size(); i += 3)
    image.pixels.push_back(uint32_t{rgb[i]} << 16 | uint32_t{rgb[i + 1]} << 8 | rgb[i + 2]);
  return image;
}

void write_png(const std::string& path, const Image& image) {
  kiv::Framebuffer frame(image.width, image.height);
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) frame.row(y)[x] = image.at(x, y);
  // An empty string means success.
  std::string error = kiv::write_png(path, frame);
  if (!error.empty()) throw std::runtime_error(error);
}

}  // namespace kivtest
