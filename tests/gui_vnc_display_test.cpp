// The remote-view display in this process, watched by real viewers
// (libvncclient): which frames and parts of frames they get, the input
// they send, the password, and a port that cannot be had.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <string>
#include <vector>

#include "gui/frame_relay.h"
#include "gui/vnc_display.h"
#include "temp_dir.h"
#include "vnc_viewer.h"

namespace kivtest {
namespace {

Image image_of(const kiv::Framebuffer& frame) {
  Image image{frame.width(), frame.height(), {}};
  for (int y = 0; y < frame.height(); ++y)
    image.pixels.insert(image.pixels.end(), frame.row(y), frame.row(y) + frame.width());
  return image;
}

auto shows(const kiv::Framebuffer& frame) {
  return [expected = image_of(frame)](const Image& seen) {
    return seen.width == expected.width && seen.height == expected.height &&
           seen.pixels == expected.pixels;
  };
}

kiv::VncOptions loopback(uint16_t port = 0) {
  kiv::VncOptions options;
  options.enabled = true;
  options.port = port;
  return options;
}

// What the display reports to the compositor, as text.
struct Recorder : kiv::DisplaySink {
  std::vector<std::string> events;
  void on_key(int w, int32_t code) override {
    events.push_back("key " + std::to_string(w) + " " + std::to_string(code));
  }
  void on_mouse(int w, int32_t x, int32_t y, uint32_t buttons) override {
    events.push_back("mouse " + std::to_string(w) + " " + std::to_string(x) + " " +
                     std::to_string(y) + " " + std::to_string(buttons));
  }
  void on_resize(int, int, int) override { events.push_back("resize"); }
  void on_repaint(int) override { events.push_back("repaint"); }
  void on_close(int) override { events.push_back("close"); }
};

class VncDisplayTest : public ::testing::Test {
 protected:
  uint16_t port = 0;
  std::unique_ptr<kiv::Display> display = kiv::make_vnc_display(loopback(), {}, 640, 360, &port);

  // Pumps the display until `count` events came or the patience ran out.
  std::vector<std::string> pump_until(size_t count) {
    Recorder recorder;
    const auto deadline = std::chrono::steady_clock::now() + VncViewer::kPatience;
    while (recorder.events.size() < count && std::chrono::steady_clock::now() < deadline) {
      display->wait_input(100);
      display->pump(recorder);
    }
    return recorder.events;
  }
};

TEST_F(VncDisplayTest, ViewersSeeTheFirstWindowsPresentedFramesAndOnlyWhatChanged) {
  int first = display->open_window("first", 640, 360);
  int second = display->open_window("second", 640, 360);
  kiv::Framebuffer frame(640, 360), other(640, 360);
  frame.fill_rect(100, 50, 200, 100, 0x3a5891);
  other.clear(0xff0000);
  display->show(second, other);  // not served: never seen
  display->show(first, frame);

  VncViewer viewer(port);
  ASSERT_TRUE(viewer.connected());
  ASSERT_TRUE(viewer.wait_until(shows(frame)));

  // One pixel changes: the update brings one tile, not the frame.
  viewer.reset_updated_pixels();
  frame.fill_rect(500, 300, 1, 1, 0xffffff);
  display->show(first, frame);
  ASSERT_TRUE(viewer.wait_until(shows(frame)));
  EXPECT_LE(viewer.updated_pixels(), uint64_t{kiv::FrameRelay::kTile * kiv::FrameRelay::kTile});

  // A second viewer joins and both follow; then the first leaves.
  // (It is told the served window's title, which came before the frame.)
  auto late = std::make_unique<VncViewer>(port);
  EXPECT_EQ(late->desktop_name(), "first");
  ASSERT_TRUE(late->wait_until(shows(frame)));
  frame.fill_rect(0, 0, 640, 20, 0x00ff00);
  display->show(first, frame);
  EXPECT_TRUE(late->wait_until(shows(frame)));
  EXPECT_TRUE(viewer.wait_until(shows(frame)));
  late.reset();

  // A frame of a new size, as when a desktop window is resized.
  kiv::Framebuffer bigger(800, 400);
  bigger.clear(0x303030);
  bigger.fill_rect(700, 350, 50, 20, 0xffec91);
  display->show(first, bigger);
  EXPECT_TRUE(viewer.wait_until(shows(bigger)));
}

TEST_F(VncDisplayTest, ViewersInputReachesTheServedWindow) {
  display->open_window("first", 640, 360);
  int second = display->open_window("second", 640, 360);
  EXPECT_EQ(second, 1);
  VncViewer viewer(port);
  ASSERT_TRUE(viewer.connected());
  viewer.pointer(10, 20, 1);
  viewer.pointer(630, 350, 4);  // the protocol's right button
  viewer.pointer(630, 350, 2);  // its middle button
  viewer.pointer(630, 350, 8);  // the wheel: no button
  viewer.key('q');
  viewer.key('Q');
  viewer.key(0xffbe);  // F1: nothing for the program
  viewer.key(0xff1b);  // Escape
  EXPECT_EQ(pump_until(7),
            (std::vector<std::string>{"mouse 0 10 20 1", "mouse 0 630 350 2", "mouse 0 630 350 4",
                                      "mouse 0 630 350 0", "key 0 113", "key 0 81", "key 0 27"}));
}

TEST(VncDisplay, AskedForAPasswordLetsInOnlyViewersWhoGiveIt) {
  TempDir dir;
  kiv::VncPassword password = kiv::VncPassword::read(dir.write("pw", "s3cret\n"));
  uint16_t port = 0;
  auto display = kiv::make_vnc_display(loopback(), std::move(password), 640, 360, &port);
  int w = display->open_window("locked", 640, 360);
  kiv::Framebuffer frame(640, 360);
  frame.clear(0x704c96);
  display->show(w, frame);

  EXPECT_FALSE(VncViewer(port, "s3cres").connected());
  EXPECT_FALSE(VncViewer(port, "").connected());
  VncViewer viewer(port, "s3cret");
  ASSERT_TRUE(viewer.connected());
  EXPECT_TRUE(viewer.wait_until(shows(frame)));
}

TEST(VncDisplay, APortInUseIsAClearError) {
  int taken = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof at;
  ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&at), size), 0);
  ASSERT_EQ(listen(taken, 1), 0);
  ASSERT_EQ(getsockname(taken, reinterpret_cast<sockaddr*>(&at), &size), 0);
  const uint16_t port = ntohs(at.sin_port);
  try {
    kiv::make_vnc_display(loopback(port), {}, 640, 360);
    ADD_FAILURE() << "listened on a port in use";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "--vnc: cannot listen on 127.0.0.1:" + std::to_string(port) +
                                         " (Address already in use)");
  }
  close(taken);
}

}  // namespace
}  // namespace kivtest
