/*
 * Unpacks each XRGB pixel into three bytes, red, green and blue, and drops its unused top byte.
 * The packed buffer then goes to libpng's simplified write API, with one image header set up for
 * the whole file.
 */
#include "gui/png_writer.h"

#include <png.h>

#include <cstring>
#include <vector>

namespace kiv {

std::string write_png(const std::string& path, const Framebuffer& frame) {
  std::vector<uint8_t> rgb(static_cast<size_t>(frame.width()) * frame.height() * 3);
  uint8_t* out = rgb.data();
  for (int y = 0; y < frame.height(); ++y) {
    const uint32_t* row = frame.row(y);
    for (int x = 0; x < frame.width(); ++x) {
      *out++ = static_cast<uint8_t>(row[x] >> 16);
      *out++ = static_cast<uint8_t>(row[x] >> 8);
      *out++ = static_cast<uint8_t>(row[x]);
    }
  }
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(frame.width());
  image.height = static_cast<png_uint_32>(frame.height());
  image.format = PNG_FORMAT_RGB;
  // A row stride of 0 lets libpng derive it from the width and RGB format, three bytes per pixel.
  // The empty string means success.
  if (png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr)) return {};
  std::string why = image.message[0] ? image.message : "unknown error";
  // The message is copied before png_image_free releases the image's state.
  png_image_free(&image);
  return why;
}

}  // namespace kiv
