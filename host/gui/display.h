// Where the compositor's windows are shown: one backend per kind of
// display (a desktop window through SDL, or nothing at all when headless).
// The compositor keeps the windows' contents and input queues; a backend
// only shows presented frames and reports input and window changes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "gui/framebuffer.h"

namespace kiv {

// What a backend reports, by the window id that open_window gave.
class DisplaySink {
 public:
  virtual ~DisplaySink() = default;
  virtual void on_key(int window, int32_t code) = 0;
  // Content-area coordinates; bit 0 left, bit 1 right, bit 2 middle button.
  virtual void on_mouse(int window, int32_t x, int32_t y, uint32_t buttons) = 0;
  // The user gave the window a new content size.
  virtual void on_resize(int window, int width, int height) = 0;
  // The window's pixels were lost (uncovered, resized): show the last
  // presented frame again.
  virtual void on_repaint(int window) = 0;
  // The user closed the window.
  virtual void on_close(int window) = 0;
};

class Display {
 public:
  virtual ~Display() = default;

  // Opens a window for content of the given size; its id (0 or more), or
  // a negative error number.
  virtual int open_window(const std::string& title, int width, int height) = 0;
  virtual void set_title(int window, const std::string& title) = 0;
  // Makes `frame` the window's visible content.
  virtual void show(int window, const Framebuffer& frame) = 0;
  // Hands all input and window changes that came in to the sink.
  virtual void pump(DisplaySink& sink) = 0;
  // Whether input can ever arrive (a headless display has none).
  virtual bool has_input() const = 0;
  // Waits at most timeout_ms for input to arrive; returns at once when
  // there is no input to wait for.
  virtual void wait_input(int timeout_ms) = 0;
  virtual void warp_mouse(int window, int32_t x, int32_t y) = 0;
  virtual void set_cursor_visible(bool visible) = 0;
};

std::unique_ptr<Display> make_headless_display();
// A desktop window per compositor window, content magnified `scale` times.
// Nothing touches the display system until the first window opens.
std::unique_ptr<Display> make_sdl_display(int scale);

}  // namespace kiv
