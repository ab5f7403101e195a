// Presented frames on their way from the emulator thread to the thread
// that serves remote viewers. post() keeps the newest frame and notes the
// tiles whose pixels changed since the server last took one; take() brings
// the server's own copy up to date and names the rectangles that changed.
// The lock is held only while pixels are compared and copied, so neither
// thread ever waits for the other's work: the program never waits for the
// network, and the server never sees a frame being drawn.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "gui/framebuffer.h"

namespace kiv {

class FrameRelay {
 public:
  // Changes are tracked in squares of this side: fine enough that a moved
  // pointer's text line is not a whole frame, coarse enough to stay cheap.
  static constexpr int kTile = 32;

  struct Rect {
    int x, y, w, h;
    bool operator==(const Rect&) const = default;
  };
  struct Changes {
    bool resized = false;     // the frame's size changed: all of it is new
    std::vector<Rect> rects;  // else the parts that changed, row by row of tiles
  };

  FrameRelay(int width, int height);

  // Emulator thread: the newly presented frame.
  void post(const Framebuffer& frame);
  // Server thread: makes `served` equal to the newest posted frame.
  Changes take(Framebuffer& served);

 private:
  void resize_tiles();
  uint8_t& dirty(int tx, int ty) { return dirty_[static_cast<size_t>(ty) * tiles_x_ + tx]; }

  std::mutex mutex_;
  Framebuffer latest_;
  bool resized_ = false;
  int tiles_x_ = 0, tiles_y_ = 0;
  std::vector<uint8_t> dirty_;  // one flag per tile, row by row
};

}  // namespace kiv
