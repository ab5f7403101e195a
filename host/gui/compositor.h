// The compositor of one program: its windows, each with a canvas that the
// program draws on, the frame it last presented and a queue of input
// events; the frame count; and what a run asks of frames (scripted input,
// screenshots, an end after so many frames). Which display shows the
// windows is the backend's business (display.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gui/display.h"
#include "gui/event_queue.h"
#include "gui/event_script.h"
#include "gui/framebuffer.h"
#include "gui/gui_options.h"
#include "gui/window.h"

namespace kiv {

struct CompositorSettings {
  int width = 640;  // content size of a new window
  int height = 360;
  uint32_t frame_limit = 0;  // end the run after this many frames; 0: never
  std::vector<ScriptedEvent> script;
  std::vector<FrameShot> shots;
  std::string final_shot;  // the last presented frame, written by finish()
};

class Compositor final : private DisplaySink {
 public:
  static constexpr int kMaxWindows = 8;
  static constexpr uint32_t kMaxTitle = 255;

  Compositor(std::unique_ptr<Display> display, CompositorSettings settings);

  // A new window; its handle, or -EMFILE past kMaxWindows, or the
  // display's error.
  int32_t create(const std::string& title, const std::string& subtitle);
  // The handle of this program's window with the same title, else a new
  // window as create() opens it.
  int32_t attach(const std::string& title, const std::string& subtitle);
  // The window of a handle, or null.
  Window* window(int32_t handle);

  void set_title(Window& w, const std::string& title);
  // Starts a frame at the window's current content size.
  void begin(Window& w) { w.begin(); }
  // Shows what was drawn and counts the frame: screenshots, scripted
  // input and the frame limit take effect here.
  void present(Window& w);
  // The next event for the window, or null; takes in display input first
  // when the queue is empty. pop_event() removes it once delivered.
  const GuiEvent* next_event(Window& w);
  void pop_event(Window& w) { w.events.pop(); }
  bool has_input() const { return display_->has_input(); }
  void wait_input(int timeout_ms) { display_->wait_input(timeout_ms); }
  void warp_mouse(Window& w, int32_t x, int32_t y) { display_->warp_mouse(w.display_id, x, y); }
  void set_cursor_visible(bool visible) { display_->set_cursor_visible(visible); }

  // Whether the run should end now (frame limit reached, window closed).
  bool end_requested() const { return end_requested_; }
  uint64_t frames_presented() const { return frames_; }
  // At the end of the run: writes the final screenshot and reports on
  // standard error the screenshots that were never taken.
  void finish();

 private:
  void on_key(int display_id, int32_t code) override;
  void on_mouse(int display_id, int32_t x, int32_t y, uint32_t buttons) override;
  void on_resize(int display_id, int width, int height) override;
  void on_repaint(int display_id) override;
  void on_close(int display_id) override;

  Window* by_display_id(int display_id);
  void deliver_script();
  void take_shots(const Framebuffer& frame);
  static std::string shown_title(const std::string& title, const std::string& subtitle);

  std::unique_ptr<Display> display_;
  CompositorSettings settings_;
  std::vector<std::unique_ptr<Window>> windows_;
  Window* last_presented_ = nullptr;
  uint64_t frames_ = 0;
  size_t next_scripted_ = 0;
  size_t next_shot_ = 0;
  bool end_requested_ = false;
};

}  // namespace kiv
