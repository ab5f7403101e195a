// Two displays showing the same windows (a desktop window or none, and
// remote viewers): the compositor's window ids are the local display's,
// and the mirror's input comes back under them.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "gui/mirrored_display.h"

namespace kivtest {
namespace {

// A display that numbers its windows from `first_id`, logs what it is
// asked to do and reports the keys it was given.
struct FakeDisplay : kiv::Display {
  FakeDisplay(std::string name, int first_id, bool input, std::vector<std::string>* log)
      : name(std::move(name)), next_id(first_id), input(input), log(log) {}

  int open_window(const std::string& title, int, int) override {
    log->push_back(name + " open " + title);
    return next_id++;
  }
  void set_title(int window, const std::string& title) override {
    log->push_back(name + " title " + std::to_string(window) + " " + title);
  }
  void show(int window, const kiv::Framebuffer&) override {
    log->push_back(name + " show " + std::to_string(window));
  }
  void pump(kiv::DisplaySink& sink) override {
    for (auto [window, code] : keys) sink.on_key(window, code);
    keys.clear();
  }
  bool has_input() const override { return input; }
  void wait_input(int timeout_ms) override { waited_ms = timeout_ms; }
  void warp_mouse(int, int32_t, int32_t) override {}
  void set_cursor_visible(bool) override {}

  std::string name;
  int next_id;
  bool input;
  std::vector<std::string>* log;
  std::vector<std::pair<int, int32_t>> keys;
  int waited_ms = -1;
};

struct KeyLog : kiv::DisplaySink {
  std::vector<std::pair<int, int32_t>> keys;
  void on_key(int window, int32_t code) override { keys.push_back({window, code}); }
  void on_mouse(int, int32_t, int32_t, uint32_t) override {}
  void on_resize(int, int, int) override {}
  void on_repaint(int) override {}
  void on_close(int) override {}
};

struct Pair {
  std::vector<std::string> log;
  FakeDisplay* local;
  FakeDisplay* mirror;
  std::unique_ptr<kiv::Display> both;

  Pair(bool local_input, bool mirror_input) {
    auto l = std::make_unique<FakeDisplay>("local", 0, local_input, &log);
    auto m = std::make_unique<FakeDisplay>("mirror", 10, mirror_input, &log);
    local = l.get();
    mirror = m.get();
    both = kiv::make_mirrored_display(std::move(l), std::move(m));
  }
};

TEST(MirroredDisplay, BothShowEveryWindowAndTheMirrorsInputComesBackUnderLocalIds) {
  Pair p(true, true);
  EXPECT_EQ(p.both->open_window("a", 640, 360), 0);
  EXPECT_EQ(p.both->open_window("b", 640, 360), 1);
  p.both->set_title(1, "c");
  p.both->show(1, kiv::Framebuffer(1, 1));
  EXPECT_EQ(p.log, (std::vector<std::string>{
                       "local open a", "mirror open a", "local open b", "mirror open b",
                       "local title 1 c", "mirror title 11 c", "local show 1", "mirror show 11"}));

  p.local->keys = {{0, 'x'}};
  p.mirror->keys = {{11, 'q'}, {99, 'z'}};  // 99: no window of the compositor's
  KeyLog sink;
  p.both->pump(sink);
  EXPECT_EQ(sink.keys, (std::vector<std::pair<int, int32_t>>{{0, 'x'}, {1, 'q'}}));
}

// A wait for input waits on the display that can bring some; when both
// can, on the local one in short slices, so that the compositor's wait
// loop looks at the mirror between them.
TEST(MirroredDisplay, WaitsOnTheDisplaysThatCanBringInput) {
  Pair headless(false, true);
  EXPECT_TRUE(headless.both->has_input());
  headless.both->wait_input(50);
  EXPECT_EQ(headless.mirror->waited_ms, 50);
  EXPECT_EQ(headless.local->waited_ms, -1);

  Pair windowed(true, true);
  windowed.both->wait_input(50);
  EXPECT_EQ(windowed.local->waited_ms, 10);
  EXPECT_EQ(windowed.mirror->waited_ms, -1);
}

}  // namespace
}  // namespace kivtest
