// The compositor's model against a display that records what it is asked
// to show and feeds in input: presented frames only reach the display,
// frames are counted by presents, scripted input arrives in its frame,
// resizes wait for the next frame, and queues stay bounded.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <vector>

#include "gui/compositor.h"

namespace kivtest {
namespace {

using kiv::Compositor;
using kiv::CompositorSettings;
using kiv::DisplaySink;
using kiv::GuiEvent;

struct Shown {
  int window;
  int width, height;
  uint32_t first_pixel;
};

// Shows nothing; keeps a log of shown frames and plays queued input at
// the next pump.
class FakeDisplay final : public kiv::Display {
 public:
  // Pointers into the fixture's vectors, so a test can read the log and queue input after the
  // Compositor owns the display.
  std::vector<Shown>* shown;
  std::vector<std::function<void(DisplaySink&)>>* input;

  FakeDisplay(std::vector<Shown>* s, std::vector<std::function<void(DisplaySink&)>>* i)
      : shown(s), input(i) {}
  // Ids count up from 100 per FakeDisplay, apart from compositor handles 0, 1 and so on: the first
  // window opened is 100, the second 101.
  int open_window(const std::string&, int, int) override { return 100 + opened_++; }
  void set_title(int, const std::string&) override {}
  void show(int window, const kiv::Framebuffer& frame) override {
    shown->push_back({window, frame.width(), frame.height(), frame.at(0, 0)});
  }
  // Moves the queued callbacks out and empties the fixture's vector before running them, so input
  // a callback queues waits for the next pump instead of growing the list being iterated.
  void pump(DisplaySink& sink) override {
    auto pending = std::move(*input);
    input->clear();
    for (auto& f : pending) f(sink);
  }
  // Always reporting input and returning from wait_input at once keeps every test from blocking.
  bool has_input() const override { return true; }
  void wait_input(int) override {}
  void warp_mouse(int, int32_t, int32_t) override {}
  void set_cursor_visible(bool) override {}

 private:
  int opened_ = 0;
};

class GuiCompositor : public ::testing::Test {
 protected:
  // Each call replaces the compositor and its display; the new FakeDisplay starts again at id 100,
  // while `shown` and `input` are shared and keep their contents.
  Compositor& make(CompositorSettings settings = {}) {
    compositor_ = std::make_unique<Compositor>(std::make_unique<FakeDisplay>(&shown, &input),
                                               std::move(settings));
    return *compositor_;
  }
  // Pops every queued event for `w` in order; next_event also pumps the display, which is how
  // queued input reaches the compositor here.
  std::vector<GuiEvent> drain(Compositor& c, kiv::Window& w) {
    std::vector<GuiEvent> events;
    while (const GuiEvent* e = c.next_event(w)) {
      events.push_back(*e);
      c.pop_event(w);
    }
    return events;
  }

  std::vector<Shown> shown;
  std::vector<std::function<void(DisplaySink&)>> input;
  std::unique_ptr<Compositor> compositor_;
};

TEST_F(GuiCompositor, TheDisplayShowsPresentedFramesOnly) {
  Compositor& c = make();
  kiv::Window& w = *c.window(c.create("t", "s"));
  c.begin(w);
  w.canvas().clear(1);
  EXPECT_TRUE(shown.empty());
  c.present(w);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].window, 100);
  EXPECT_EQ(shown[0].first_pixel, 1u);
  // Half a frame later the display is asked to repaint: it gets the
  // presented frame, not the canvas being drawn.
  c.begin(w);
  w.canvas().clear(2);
  input.push_back([](DisplaySink& s) { s.on_repaint(100); });
  c.next_event(w);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[1].first_pixel, 1u);
  EXPECT_EQ(w.presented().at(0, 0), 1u);
}

TEST_F(GuiCompositor, TheCanvasKeepsWhatWasDrawnAcrossPresents) {
  Compositor& c = make();
  kiv::Window& w = *c.window(c.create("t", "s"));
  w.canvas_to_repaint().clear(1);
  c.present(w);
  c.begin(w);
  w.canvas().fill_rect(0, 0, 1, 1, 2);  // drawn over frame 0, not over an older surface
  c.present(w);
  EXPECT_EQ(w.presented().at(0, 0), 2u);
  // Pixel (1,0) still holds frame 0's 1, so begin starts the canvas from the last presented frame.
  EXPECT_EQ(w.presented().at(1, 0), 1u);
  c.present(w);  // nothing drawn: the same frame again
  EXPECT_EQ(w.presented().at(0, 0), 2u);
  EXPECT_EQ(w.presented().at(1, 0), 1u);
  w.canvas_to_repaint().clear(3);
  c.present(w);
  EXPECT_EQ(w.presented().at(0, 0), 3u);
  // After the present the canvas already holds the new frame, so later drawing starts from 3s.
  EXPECT_EQ(w.canvas().at(1, 0), 3u);
  // One show per present, repeats included: shown[2] is the undrawn third present, still showing
  // 2.
  ASSERT_EQ(shown.size(), 4u);
  EXPECT_EQ(shown[2].first_pixel, 2u);
}

TEST_F(GuiCompositor, ScriptedEventsArriveInTheirFrameInOrder) {
  CompositorSettings settings;
  settings.script = {{0, GuiEvent::key('a')},
                     {0, GuiEvent::mouse(1, 2, 1)},
                     {2, GuiEvent::key('b')},
                     {5, GuiEvent::key('c')}};
  Compositor& c = make(settings);
  kiv::Window& w = *c.window(c.create("t", "s"));
  EXPECT_EQ(drain(c, w), (std::vector<GuiEvent>{GuiEvent::key('a'), GuiEvent::mouse(1, 2, 1)}));
  c.present(w);  // frame 1 has no events
  EXPECT_TRUE(drain(c, w).empty());
  c.present(w);
  EXPECT_EQ(drain(c, w), std::vector<GuiEvent>{GuiEvent::key('b')});
  EXPECT_EQ(c.frames_presented(), 2u);
  // Events go to the first window, whichever window presents.
  kiv::Window& second = *c.window(c.create("u", "s"));
  // Presents from the second window advance the same frame count, reaching frame 5, yet 'c' is
  // queued for the first window.
  for (int i = 0; i < 3; ++i) c.present(second);
  EXPECT_TRUE(drain(c, second).empty());
  EXPECT_EQ(drain(c, w), std::vector<GuiEvent>{GuiEvent::key('c')});
}

TEST_F(GuiCompositor, TheFrameLimitAndAClosedWindowAskForTheEnd) {
  CompositorSettings settings;
  settings.frame_limit = 2;
  Compositor& c = make(settings);
  kiv::Window& w = *c.window(c.create("t", "s"));
  c.present(w);
  EXPECT_FALSE(c.end_requested());
  c.present(w);
  // The present that reaches the limit of 2 requests the end at once.
  EXPECT_TRUE(c.end_requested());

  Compositor& d = make();
  kiv::Window& x = *d.window(d.create("t", "s"));
  // 100 is x's display id because make() gave d a fresh FakeDisplay counting from 100.
  input.push_back([](DisplaySink& s) { s.on_close(100); });
  d.next_event(x);
  EXPECT_TRUE(d.end_requested());
}

TEST_F(GuiCompositor, DisplayInputGoesToItsWindowsQueue) {
  Compositor& c = make();
  kiv::Window& a = *c.window(c.create("a", ""));
  kiv::Window& b = *c.window(c.create("b", ""));
  // a was opened first, so it is display window 100 and b is 101: the key for 101 lands in b's
  // queue, the mouse for 100 in a's.
  input.push_back([](DisplaySink& s) {
    s.on_key(101, 'q');
    s.on_mouse(100, -3, 4, 5);
  });
  EXPECT_EQ(drain(c, a), std::vector<GuiEvent>{GuiEvent::mouse(-3, 4, 5)});
  EXPECT_EQ(drain(c, b), std::vector<GuiEvent>{GuiEvent::key('q')});
}

TEST_F(GuiCompositor, AResizeTakesEffectAtTheNextFrame) {
  Compositor& c = make();
  kiv::Window& w = *c.window(c.create("t", "s"));
  EXPECT_EQ(w.canvas().width(), 640);
  EXPECT_EQ(w.canvas().height(), 360);
  c.begin(w);
  input.push_back([](DisplaySink& s) { s.on_resize(100, 300, 200); });
  c.next_event(w);
  // want_width changes at once, but the canvas only at the next begin, so the frame already begun
  // is drawn and shown 640 wide.
  EXPECT_EQ(w.want_width(), 300);      // what gui_get_content_size reports
  EXPECT_EQ(w.canvas().width(), 640);  // the frame being drawn keeps its size
  c.present(w);
  EXPECT_EQ(shown.back().width, 640);
  c.begin(w);
  EXPECT_EQ(w.canvas().width(), 300);
  EXPECT_EQ(w.canvas().height(), 200);
  // Out-of-range sizes are clamped: 0 wide becomes 1, and 1<<20 high becomes
  // Framebuffer::kMaxSide.
  input.push_back([](DisplaySink& s) { s.on_resize(100, 0, 1 << 20); });
  c.next_event(w);
  EXPECT_EQ(w.want_width(), 1);
  EXPECT_EQ(w.want_height(), kiv::Framebuffer::kMaxSide);
}

TEST_F(GuiCompositor, AttachFindsTheWindowByTitleAndWindowsAreBounded) {
  Compositor& c = make();
  // attach picks the window whose title matches, ignoring the second argument, and creates one
  // when none does; handles are indices from 0.
  EXPECT_EQ(c.attach("main", "x"), 0);  // none yet: opens one
  EXPECT_EQ(c.create("other", "y"), 1);
  EXPECT_EQ(c.attach("other", "z"), 1);
  EXPECT_EQ(c.attach("main", ""), 0);
  // Fills every slot; then create and attach of an unknown title both give -EMFILE, and only
  // handles 0 to kMaxWindows-1 resolve.
  while (c.create("more", "") >= 0) {
  }
  EXPECT_EQ(c.create("one more", ""), -EMFILE);
  EXPECT_EQ(c.attach("one more", ""), -EMFILE);
  EXPECT_NE(c.window(Compositor::kMaxWindows - 1), nullptr);
  EXPECT_EQ(c.window(Compositor::kMaxWindows), nullptr);
  EXPECT_EQ(c.window(-1), nullptr);
}

TEST(GuiEventQueue, DropsTheOldestEventsWhenFull) {
  kiv::EventQueue q;
  const size_t extra = 6;
  // Pushes kCapacity + 6 keys coded 0, 1, 2 and so on; the 6 oldest (0 to 5) are dropped, so the
  // survivors run from 6 upward in push order.
  for (size_t i = 0; i < kiv::EventQueue::kCapacity + extra; ++i)
    q.push(GuiEvent::key(static_cast<int32_t>(i)));
  EXPECT_EQ(q.size(), kiv::EventQueue::kCapacity);
  for (size_t i = extra; i < kiv::EventQueue::kCapacity + extra; ++i) {
    ASSERT_EQ(q.front(), GuiEvent::key(static_cast<int32_t>(i)));
    q.pop();
  }
  EXPECT_TRUE(q.empty());
}

}  // namespace
}  // namespace kivtest
