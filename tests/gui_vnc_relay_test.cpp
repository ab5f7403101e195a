// The hand-over between the emulator thread and the thread that serves
// remote viewers: frames with the rectangles that changed, and input.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "gui/frame_relay.h"
#include "gui/input_relay.h"

namespace kivtest {
namespace {

using kiv::FrameRelay;
using Rect = FrameRelay::Rect;

constexpr int kTile = FrameRelay::kTile;

bool same_pixels(const kiv::Framebuffer& a, const kiv::Framebuffer& b) {
  if (a.width() != b.width() || a.height() != b.height()) return false;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x)
      if (a.at(x, y) != b.at(x, y)) return false;
  return true;
}

// 640 x 360: 20 tiles across, 12 down, the last row of tiles 8 pixels high.
class FrameRelayTest : public ::testing::Test {
 protected:
  kiv::Framebuffer frame{640, 360};
  kiv::Framebuffer served{640, 360};
  FrameRelay relay{640, 360};

  std::vector<Rect> post_and_take() {
    relay.post(frame);
    FrameRelay::Changes c = relay.take(served);
    EXPECT_FALSE(c.resized);
    EXPECT_TRUE(same_pixels(served, frame));
    return c.rects;
  }
};

TEST_F(FrameRelayTest, MarksOnlyTheTilesThatChanged) {
  EXPECT_EQ(post_and_take(), std::vector<Rect>{}) << "an unchanged frame";

  frame.fill_rect(40, 5, 1, 1, 0xff0000);
  EXPECT_EQ(post_and_take(), (std::vector<Rect>{{kTile, 0, kTile, kTile}}));

  // Across a tile border, and in the short last row of tiles.
  frame.fill_rect(60, 100, 10, 1, 0x00ff00);
  frame.fill_rect(639, 359, 1, 1, 0x0000ff);
  EXPECT_EQ(post_and_take(),
            (std::vector<Rect>{{kTile, 3 * kTile, 2 * kTile, kTile}, {608, 352, kTile, 8}}));

  // A whole new frame: one rectangle per row of tiles.
  frame.clear(0x123456);
  std::vector<Rect> rows;
  for (int y = 0; y < 360; y += kTile) rows.push_back({0, y, 640, std::min(kTile, 360 - y)});
  EXPECT_EQ(post_and_take(), rows);
}

// The server may take a frame only every few presents: what changed in any
// of them is still marked, also where the last one put the old pixels back.
TEST_F(FrameRelayTest, KeepsTheChangesOfFramesNotYetTaken) {
  frame.fill_rect(0, 0, 1, 1, 0xffffff);
  relay.post(frame);
  frame.fill_rect(0, 0, 1, 1, 0);
  frame.fill_rect(300, 200, 1, 1, 0xffffff);
  EXPECT_EQ(post_and_take(), (std::vector<Rect>{{0, 0, kTile, kTile}, {288, 192, kTile, kTile}}));
}

TEST_F(FrameRelayTest, ANewSizeSendsTheWholeFrame) {
  kiv::Framebuffer bigger(800, 400);
  bigger.fill_rect(700, 350, 5, 5, 0xabcdef);
  relay.post(bigger);
  FrameRelay::Changes c = relay.take(served);
  EXPECT_TRUE(c.resized);
  EXPECT_TRUE(same_pixels(served, bigger));
  // From then on, changes at the new size.
  bigger.fill_rect(799, 399, 1, 1, 1);
  relay.post(bigger);
  c = relay.take(served);
  EXPECT_FALSE(c.resized);
  EXPECT_EQ(c.rects, (std::vector<Rect>{{768, 384, kTile, 16}}));
  EXPECT_TRUE(same_pixels(served, bigger));
}

// Posting and taking on two threads at once: every frame the server takes
// is one of the posted ones, whole (each posted frame is one colour).
TEST_F(FrameRelayTest, TheServerOnlyEverTakesWholeFrames) {
  constexpr int kFrames = 300;
  std::thread presenter([&] {
    kiv::Framebuffer f(640, 360);
    for (int i = 1; i <= kFrames; ++i) {
      f.clear(static_cast<uint32_t>(i));
      relay.post(f);
    }
  });
  uint32_t last = 0;
  while (last != kFrames) {
    relay.take(served);
    uint32_t colour = served.at(0, 0);
    for (int y = 0; y < 360; y += 7)
      for (int x = 0; x < 640; x += 7) ASSERT_EQ(served.at(x, y), colour) << x << "," << y;
    ASSERT_GE(colour, last);
    last = colour;
  }
  presenter.join();
}

TEST(InputRelay, HandsOverEventsInOrderAndDropsTheOldestPastItsCapacity) {
  kiv::InputRelay relay;
  EXPECT_TRUE(relay.drain().empty());
  const int total = static_cast<int>(kiv::EventQueue::kCapacity) + 10;
  for (int i = 0; i < total; ++i) relay.push(kiv::GuiEvent::mouse(i, 0, 0));
  std::vector<kiv::GuiEvent> events = relay.drain();
  ASSERT_EQ(events.size(), kiv::EventQueue::kCapacity);
  EXPECT_EQ(events.front(), kiv::GuiEvent::mouse(10, 0, 0));
  EXPECT_EQ(events.back(), kiv::GuiEvent::mouse(total - 1, 0, 0));
  EXPECT_TRUE(relay.drain().empty());
}

TEST(InputRelay, AWaitEndsWhenAnEventArrives) {
  kiv::InputRelay relay;
  std::thread viewer([&] { relay.push(kiv::GuiEvent::key('q')); });
  // Without the event this would wait the full minute.
  relay.wait(60000);
  viewer.join();
  EXPECT_EQ(relay.drain(), std::vector<kiv::GuiEvent>{kiv::GuiEvent::key('q')});
}

}  // namespace
}  // namespace kivtest

namespace kiv {
void PrintTo(const FrameRelay::Rect& r, std::ostream* os) {
  *os << "{" << r.x << ", " << r.y << ", " << r.w << ", " << r.h << "}";
}
}  // namespace kiv
