// The command-line settings of the compositor (see kivhost --help).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gui/vnc_options.h"

namespace kiv {

struct FrameShot {
  uint32_t frame = 0;  // 0 is the first frame presented
  std::string path;
};

struct GuiOptions {
  bool headless = false;
  int scale = 1;
  std::string events_file;
  uint32_t frames = 0;  // end after this many presented frames; 0: never
  std::string screenshot;
  std::vector<FrameShot> screenshots_at;
  VncOptions vnc;
};

}  // namespace kiv
