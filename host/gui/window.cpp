/*
 * Keeps a window's canvas and presented frame as two surfaces that present() swaps; canvas_behind_
 * records that the canvas then holds an older frame, which canvas() or canvas_to_repaint() settle
 * only when drawing starts.
 */
#include "gui/window.h"

#include <algorithm>
#include <utility>

namespace kiv {

Window::Window(std::string title, std::string subtitle, int display_id, int width, int height)
    : title(std::move(title)),
      subtitle(std::move(subtitle)),
      display_id(display_id),
      canvas_(width, height),
      presented_(width, height),
      frame_width_(canvas_.width()),
      frame_height_(canvas_.height()),
      want_width_(canvas_.width()),
      want_height_(canvas_.height()) {}

Framebuffer& Window::canvas() {
  if (canvas_behind_) {
    canvas_.copy_from(presented_);
    canvas_.resize(frame_width_, frame_height_);
    canvas_behind_ = false;
  }
  return canvas_;
}

Framebuffer& Window::canvas_to_repaint() {
  if (canvas_behind_) {
    canvas_.resize(frame_width_, frame_height_);
    canvas_behind_ = false;
  }
  return canvas_;
}

void Window::begin() {
  frame_width_ = want_width_;
  frame_height_ = want_height_;
  // While the canvas is behind, resizing waits for canvas() or canvas_to_repaint(), which first
  // decide whether to copy the presented frame.
  if (!canvas_behind_) canvas_.resize(frame_width_, frame_height_);
}

void Window::present() {
  // Nothing drawn since the last present: that frame stays the presented one.
  if (!canvas_behind_) {
    std::swap(canvas_, presented_);
    canvas_behind_ = true;
  }
  frame_width_ = want_width_;
  frame_height_ = want_height_;
}

void Window::request_size(int width, int height) {
  // Sizes are clamped to 1..kMaxSide, so a request of 0 by 0 gives a 1 by 1 frame.
  want_width_ = std::clamp(width, 1, Framebuffer::kMaxSide);
  want_height_ = std::clamp(height, 1, Framebuffer::kMaxSide);
}

}  // namespace kiv
