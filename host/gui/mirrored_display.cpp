/*
 * Forwards each Display call to the local display and, for windows paired in ids_, to the mirror
 * under the mirror's own id. pump serves the caller's sink from the local display, then pumps the
 * mirror against this object. Its DisplaySink methods translate the mirror's ids back to local
 * ones and pass each report to sink_, which is set only during that call.
 */
#include "gui/mirrored_display.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace kiv {

namespace {

// How long one wait for local input lasts when the mirror can bring input
// too: the compositor's wait loop looks at both between waits.
constexpr int kSharedWaitMs = 10;

class MirroredDisplay final : public Display, private DisplaySink {
 public:
  MirroredDisplay(std::unique_ptr<Display> local, std::unique_ptr<Display> mirror)
      : local_(std::move(local)), mirror_(std::move(mirror)) {}

  int open_window(const std::string& title, int width, int height) override {
    int id = local_->open_window(title, width, height);
    // A pair is stored only for a window the local display opened, even when the mirror fails and
    // returns a negative id. mirror_id then yields that negative id, and every later call skips
    // the mirror for that window.
    if (id >= 0) ids_.push_back({id, mirror_->open_window(title, width, height)});
    return id;
  }
  void set_title(int window, const std::string& title) override {
    local_->set_title(window, title);
    if (int m = mirror_id(window); m >= 0) mirror_->set_title(m, title);
  }
  void show(int window, const Framebuffer& frame) override {
    local_->show(window, frame);
    if (int m = mirror_id(window); m >= 0) mirror_->show(m, frame);
  }
  void pump(DisplaySink& sink) override {
    local_->pump(sink);
    // sink_ must be set before the mirror is pumped, because the on_ methods below dereference it;
    // it is cleared again right after.
    sink_ = &sink;
    mirror_->pump(*this);
    sink_ = nullptr;
  }
  bool has_input() const override { return local_->has_input() || mirror_->has_input(); }
  void wait_input(int timeout_ms) override {
    // When neither display reports input, the mirror's wait is the one used. When both do, the
    // local wait is capped: a 50 ms timeout becomes 10 ms, so mirror input is looked at again
    // soon.
    if (!local_->has_input())
      mirror_->wait_input(timeout_ms);
    else if (!mirror_->has_input())
      local_->wait_input(timeout_ms);
    else
      local_->wait_input(std::min(timeout_ms, kSharedWaitMs));
  }
  void warp_mouse(int window, int32_t x, int32_t y) override {
    local_->warp_mouse(window, x, y);
    if (int m = mirror_id(window); m >= 0) mirror_->warp_mouse(m, x, y);
  }
  void set_cursor_visible(bool visible) override {
    local_->set_cursor_visible(visible);
    mirror_->set_cursor_visible(visible);
  }

 private:
  struct Ids {
    int local, mirror;
  };

  int mirror_id(int local) const {
    for (const Ids& i : ids_)
      if (i.local == local) return i.mirror;
    return -1;
  }
  int local_id(int mirror) const {
    // The mirror >= 0 test keeps a stored failed (negative) mirror id from matching a negative id.
    for (const Ids& i : ids_)
      if (i.mirror == mirror && mirror >= 0) return i.local;
    return -1;
  }

  // The mirror's reports, passed on under the local window ids.
  void on_key(int window, int32_t code) override {
    if (int w = local_id(window); w >= 0) sink_->on_key(w, code);
  }
  void on_mouse(int window, int32_t x, int32_t y, uint32_t buttons) override {
    if (int w = local_id(window); w >= 0) sink_->on_mouse(w, x, y, buttons);
  }
  void on_resize(int window, int width, int height) override {
    if (int w = local_id(window); w >= 0) sink_->on_resize(w, width, height);
  }
  void on_repaint(int window) override {
    if (int w = local_id(window); w >= 0) sink_->on_repaint(w);
  }
  void on_close(int window) override {
    if (int w = local_id(window); w >= 0) sink_->on_close(w);
  }

  std::unique_ptr<Display> local_;
  std::unique_ptr<Display> mirror_;
  std::vector<Ids> ids_;
  DisplaySink* sink_ = nullptr;  // while the mirror is pumped
};

}  // namespace

std::unique_ptr<Display> make_mirrored_display(std::unique_ptr<Display> local,
                                               std::unique_ptr<Display> mirror) {
  return std::make_unique<MirroredDisplay>(std::move(local), std::move(mirror));
}

}  // namespace kiv
