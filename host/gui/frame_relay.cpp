#include "gui/frame_relay.h"

#include <algorithm>
#include <cstring>

namespace kiv {

FrameRelay::FrameRelay(int width, int height) : latest_(width, height) {
  resize_tiles();
}

void FrameRelay::resize_tiles() {
  tiles_x_ = (latest_.width() + kTile - 1) / kTile;
  tiles_y_ = (latest_.height() + kTile - 1) / kTile;
  dirty_.assign(static_cast<size_t>(tiles_x_) * tiles_y_, 0);
}

// Row by row, each tile's part of the row is compared and copied only when
// it differs; a tile that was already changed and not yet taken stays so
// even if the new frame puts its old pixels back.
void FrameRelay::post(const Framebuffer& frame) {
  std::lock_guard lock(mutex_);
  if (frame.width() != latest_.width() || frame.height() != latest_.height()) {
    latest_.copy_from(frame);
    resize_tiles();
    resized_ = true;
    return;
  }
  const int width = frame.width();
  for (int y = 0; y < frame.height(); ++y) {
    const uint32_t* src = frame.row(y);
    uint32_t* dst = latest_.row(y);
    for (int tx = 0; tx < tiles_x_; ++tx) {
      const int x = tx * kTile;
      const size_t bytes = static_cast<size_t>(std::min(kTile, width - x)) * sizeof(uint32_t);
      if (std::memcmp(src + x, dst + x, bytes) == 0) continue;
      std::memcpy(dst + x, src + x, bytes);
      dirty(tx, y / kTile) = 1;
    }
  }
}

FrameRelay::Changes FrameRelay::take(Framebuffer& served) {
  std::lock_guard lock(mutex_);
  Changes changes;
  if (resized_ || served.width() != latest_.width() || served.height() != latest_.height()) {
    served.copy_from(latest_);
    std::fill(dirty_.begin(), dirty_.end(), 0);
    resized_ = false;
    changes.resized = true;
    return changes;
  }
  const int width = latest_.width(), height = latest_.height();
  for (int ty = 0; ty < tiles_y_; ++ty) {
    const int y = ty * kTile, h = std::min(kTile, height - y);
    // Neighbouring changed tiles of a row go out as one rectangle.
    for (int tx = 0; tx < tiles_x_;) {
      if (!dirty(tx, ty)) {
        ++tx;
        continue;
      }
      int end = tx;
      while (end < tiles_x_ && dirty(end, ty)) dirty(end++, ty) = 0;
      const int x = tx * kTile, w = std::min(end * kTile, width) - x;
      for (int r = y; r < y + h; ++r)
        std::memcpy(served.row(r) + x, latest_.row(r) + x, static_cast<size_t>(w) * 4);
      changes.rects.push_back({x, y, w, h});
      tx = end;
    }
  }
  return changes;
}

}  // namespace kiv
