// Saves a surface as an 8-bit RGB PNG file.
#pragma once

#include <string>

#include "gui/framebuffer.h"

namespace kiv {

// Empty on success, else why the file could not be written.
std::string write_png(const std::string& path, const Framebuffer& frame);

}  // namespace kiv
