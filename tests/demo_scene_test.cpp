// The scene's pointer interaction: which window a press raises, how a drag
// moves it within its two bounds, and when the drag ends.
#include <gtest/gtest.h>

#include <array>

#include "guest.h"

namespace kivtest {
namespace {

struct Window {
  int32_t x, y, w, h, z;
};

// A scene in guest memory, driven through the program's own functions.
class Scene {
 public:
  Scene() : scene_(guest_.alloc(kSize, 0xcc)) { guest_.call("scene_init", {scene_}); }

  void mouse(int32_t x, int32_t y, int32_t buttons) {
    guest_.call("scene_mouse_event", {scene_, static_cast<uint32_t>(x), static_cast<uint32_t>(y),
                                      static_cast<uint32_t>(buttons)});
  }
  // One frame: the events, then the pointer update, then the frame's end.
  void frame(std::initializer_list<std::array<int32_t, 3>> events = {}) {
    for (auto [x, y, b] : events) mouse(x, y, b);
    guest_.call("scene_update_pointer", {scene_});
    guest_.call("scene_end_frame", {scene_});
  }
  Window window(int i) {
    uint32_t at = scene_ + 24 * i;
    return {field(at), field(at + 4), field(at + 8), field(at + 12), field(at + 20)};
  }
  int32_t active() { return guest_.call_int("scene_active_window", {scene_}); }
  std::array<int32_t, 3> order() {
    uint32_t out = guest_.alloc(12);
    guest_.call("scene_draw_order", {scene_, out});
    return {field(out), field(out + 4), field(out + 8)};
  }
  int32_t top_z() { return field(scene_ + 72); }
  int32_t drag_index() { return field(scene_ + 76); }
  void set_z(int i, int32_t z) { guest_.write_u32(scene_ + 24 * i + 20, static_cast<uint32_t>(z)); }

 private:
  static constexpr uint32_t kSize = 104;
  int32_t field(uint32_t at) { return static_cast<int32_t>(guest_.read_u32(at)); }

  Guest guest_;
  uint32_t scene_;
};

TEST(DemoScene, StartsWithWindowTwoOnTop) {
  Scene s;
  EXPECT_EQ(s.active(), 2);
  EXPECT_EQ(s.order(), (std::array<int32_t, 3>{0, 1, 2}));
  Window w0 = s.window(0);
  EXPECT_EQ((std::array<int32_t, 5>{w0.x, w0.y, w0.w, w0.h, w0.z}),
            (std::array<int32_t, 5>{80, 80, 190, 118, 1}));
  EXPECT_EQ(s.top_z(), 3);
  EXPECT_EQ(s.drag_index(), -1);
}

TEST(DemoScene, PressRaisesTheTopmostWindowUnderThePointer) {
  struct Case {
    int32_t x, y;
    int hit;  // -1: background
  };
  const Case cases[] = {
      {80, 80, 0},    // the left and top edges belong to the window
      {270, 80, -1},  // x + w lies outside
      {269, 119, 0},  // the right edge's last pixel, above window 1
      {200, 150, 1},  // inside 0 and 1: 1 lies higher
      {400, 150, 2},  // inside 1 and 2
      {10, 10, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
    Scene s;
    s.frame({{c.x, c.y, 1}});
    if (c.hit < 0) {
      EXPECT_EQ(s.top_z(), 3);
      EXPECT_EQ(s.active(), 2);
      EXPECT_EQ(s.drag_index(), -1);
    } else {
      EXPECT_EQ(s.top_z(), 4);
      EXPECT_EQ(s.window(c.hit).z, 4);
      EXPECT_EQ(s.active(), c.hit);
      EXPECT_EQ(s.drag_index(), c.hit);
    }
  }
  Scene s;
  s.frame({{200, 150, 1}});
  EXPECT_EQ(s.order(), (std::array<int32_t, 3>{0, 2, 1}));
}

TEST(DemoScene, PressOnTheTopWindowRaisesItAgain) {
  Scene s;
  s.frame({{400, 150, 1}});
  EXPECT_EQ(s.top_z(), 4);
  EXPECT_EQ(s.order(), (std::array<int32_t, 3>{0, 1, 2}));
}

TEST(DemoScene, DragFollowsThePointerWithinTheBoundsWithoutDrift) {
  Scene s;
  s.frame({{100, 100, 1}});  // grab window 0 at offset (20, 20)
  s.frame({{150, 130, 1}});
  EXPECT_EQ(s.window(0).x, 130);
  EXPECT_EQ(s.window(0).y, 110);
  s.frame({{5, 20, 1}});  // past the left and top bounds
  EXPECT_EQ(s.window(0).x, 0);
  EXPECT_EQ(s.window(0).y, 16);
  s.frame();  // no events: the same position again
  EXPECT_EQ(s.window(0).x, 0);
  s.frame({{60, 90, 1}});  // back: the same grab offset
  EXPECT_EQ(s.window(0).x, 40);
  EXPECT_EQ(s.window(0).y, 70);
  s.frame({{5000, 4000, 1}});  // far past the content area, off the window too
  EXPECT_EQ(s.window(0).x, 4980);
  EXPECT_EQ(s.window(0).y, 3980);
  s.frame({{5000, 4000, 0}});  // release: the window stays, the drag ends
  EXPECT_EQ(s.drag_index(), -1);
  s.frame({{100, 100, 0}});
  EXPECT_EQ(s.window(0).x, 4980);
}

TEST(DemoScene, OnlyTheLastEventOfAFrameCounts) {
  Scene s;
  s.frame({{100, 100, 1}, {100, 100, 0}});  // press and release in one frame: no press
  EXPECT_EQ(s.top_z(), 3);
  s.frame({{10, 10, 1}});    // press on the background
  s.frame({{100, 100, 1}});  // moving onto a window with the button held starts nothing
  EXPECT_EQ(s.top_z(), 3);
  EXPECT_EQ(s.drag_index(), -1);
}

TEST(DemoScene, ActiveWindowIsMinusOneOnlyWhenEveryZIsAtTheFloor) {
  Scene s;
  for (int i = 0; i < 3; ++i) s.set_z(i, -2147483647);
  EXPECT_EQ(s.active(), -1);
  s.set_z(1, -2147483646);
  EXPECT_EQ(s.active(), 1);
}

}  // namespace
}  // namespace kivtest
