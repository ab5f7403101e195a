// One compositor window: the canvas that the program draws on, the frame
// it last presented, and its input queue.
//
// Presenting swaps the two surfaces instead of copying the canvas. The
// canvas is brought up to date from the presented frame only when the
// program next draws on it without repainting it whole, so a program that
// starts every frame with a clear never pays for that copy.
#pragma once

#include <string>

#include "gui/event_queue.h"
#include "gui/framebuffer.h"

namespace kiv {

class Window {
 public:
  Window(std::string title, std::string subtitle, int display_id, int width, int height);

  // The surface to draw on, holding everything drawn so far.
  Framebuffer& canvas();
  // The same, for a call that sets every pixel (a clear): its old content
  // is not brought up to date.
  Framebuffer& canvas_to_repaint();
  const Framebuffer& presented() const { return presented_; }

  // Starts a frame at the content size last asked for.
  void begin();
  // Makes what was drawn the presented frame; the next frame takes the
  // content size last asked for, also without a begin().
  void present();
  // A new content size from the user, for the next frame.
  void request_size(int width, int height);
  int want_width() const { return want_width_; }
  int want_height() const { return want_height_; }

  std::string title;
  std::string subtitle;
  int display_id;
  EventQueue events;
  bool continuous_redraw = false;

 private:
  Framebuffer canvas_;
  Framebuffer presented_;
  int frame_width_, frame_height_;  // the size of the frame being drawn
  int want_width_, want_height_;
  bool canvas_behind_ = false;  // canvas_ holds an older frame than presented_
};

}  // namespace kiv
