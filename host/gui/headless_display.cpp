// The display of --headless runs and of machines without a desktop: the
// compositor draws and counts frames as usual, and nothing is shown.
#include "gui/display.h"

namespace kiv {

namespace {

class HeadlessDisplay final : public Display {
 public:
  int open_window(const std::string&, int, int) override { return next_id_++; }
  void set_title(int, const std::string&) override {}
  void show(int, const Framebuffer&) override {}
  void pump(DisplaySink&) override {}
  bool has_input() const override { return false; }
  void wait_input(int) override {}
  void warp_mouse(int, int32_t, int32_t) override {}
  void set_cursor_visible(bool) override {}

 private:
  int next_id_ = 0;
};

}  // namespace

std::unique_ptr<Display> make_headless_display() {
  return std::make_unique<HeadlessDisplay>();
}

}  // namespace kiv
