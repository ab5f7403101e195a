// The demonstration's main as the compositor sees it: start-up and its
// fallbacks, the calls of every frame with their records, the checkerboard
// phase, the status line, quitting and shutdown.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <map>

#include "guest.h"
#include "kiv/calls.h"

namespace kivtest {
namespace {

struct Rect {
  int32_t x, y, w, h;
  std::array<uint8_t, 4> color;
  bool operator==(const Rect&) const = default;
};

struct Text {
  int32_t x, y;
  std::array<uint8_t, 4> color;
  std::string text;
};

struct Frame {
  std::vector<uint32_t> calls;  // call numbers, in order
  std::vector<Rect> rects;
  std::vector<Text> texts;
};

using Event = std::array<int32_t, 5>;  // type, key or x, y, buttons, last word
Event key(int32_t code) {
  return {1, code, 0, 0, 0};
}
Event mouse(int32_t x, int32_t y, int32_t buttons) {
  return {2, x, y, buttons, 0};
}

// A compositor for panedeck that records every frame and serves scripted
// events per frame; runs the whole program.
class DemoRun {
 public:
  explicit DemoRun(std::vector<std::string> args = {"panedeck"}) : args_(std::move(args)) {
    auto& k = guest_.kernel();
    k.result(KIV_CALL_GUI_CREATE, 7);
    k.on(KIV_CALL_GUI_POLL_EVENT, [this](const Trap& t, kiv::Machine& m) {
      record(t);
      auto& queue = events_[frames.size()];
      if (queue.empty()) return 0;
      Event e = queue.front();
      queue.erase(queue.begin());
      m.memory().write(t.ecx, e.data(), 20);
      return 1;
    });
    k.on(KIV_CALL_GUI_GET_CONTENT_SIZE, [this](const Trap& t, kiv::Machine& m) {
      record(t);
      if (size_) m.memory().write(t.ecx, size_->data(), 8);
      return 0;
    });
    k.on(KIV_CALL_GUI_FILL_RECT, [this](const Trap& t, kiv::Machine& m) {
      record(t);
      Rect r;
      m.memory().read(t.ecx, &r, 20);
      current_.rects.push_back(r);
      return 0;
    });
    k.on(KIV_CALL_GUI_DRAW_TEXT, [this](const Trap& t, kiv::Machine& m) {
      record(t);
      uint32_t raw[4];
      m.memory().read(t.ecx, raw, 16);
      Text text{static_cast<int32_t>(raw[0]), static_cast<int32_t>(raw[1]), {}, {}};
      std::memcpy(text.color.data(), &raw[2], 4);
      m.memory().read_string(raw[3], 4096, &text.text);
      current_.texts.push_back(text);
      return 0;
    });
    k.on(KIV_CALL_GUI_PRESENT, [this](const Trap& t, kiv::Machine&) {
      record(t);
      frames.push_back(std::move(current_));
      current_ = {};
      return 0;
    });
    for (uint32_t call : {KIV_CALL_GUI_BEGIN, KIV_CALL_GUI_CLEAR, KIV_CALL_USLEEP})
      k.on(call, [this](const Trap& t, kiv::Machine&) { return record(t), 0; });
  }

  void events(size_t frame, std::vector<Event> list) { events_[frame] = std::move(list); }
  void size(int32_t w, int32_t h) { size_ = std::array<int32_t, 2>{w, h}; }
  ScriptedKernel& kernel() { return guest_.kernel(); }

  // Runs to the end; the program must quit within a bounded number of frames.
  CallOutcome run() { return guest_.run_program(args_); }

  std::vector<Frame> frames;

 private:
  void record(const Trap& t) { current_.calls.push_back(t.eax); }

  Guest guest_;
  std::vector<std::string> args_;
  std::map<size_t, std::vector<Event>> events_;
  std::optional<std::array<int32_t, 2>> size_;
  Frame current_;
};

const std::array<uint8_t, 4> kGrey30 = {30, 30, 30, 0}, kGrey48 = {48, 48, 48, 0};

// Only a lone "-h" asks for help; the usage goes out through write and the program exits 0 before
// it asks for any window.
TEST(DemoMain, HelpPrintsTheUsageWithoutAWindow) {
  DemoRun run({"panedeck", "-h"});
  CallOutcome out = run.run();
  EXPECT_EQ(out.exit_status, 0);
  EXPECT_EQ(run.kernel().written, "Usage: panedeck\n");
  EXPECT_EQ(run.kernel().count(KIV_CALL_GUI_CREATE), 0u);
}

// Arguments other than a lone "-h" are ignored, even when "-h" comes second; each run quits on the
// 'q' of frame 0 after drawing that one frame, and writes nothing.
TEST(DemoMain, OtherArgumentsRunTheDemonstration) {
  for (std::vector<std::string> args : {std::vector<std::string>{"panedeck", "-x"},
                                        std::vector<std::string>{"panedeck", "foo", "-h"}}) {
    DemoRun run(args);
    run.events(0, {key('q')});
    EXPECT_EQ(run.run().exit_status, 0);
    EXPECT_EQ(run.frames.size(), 1u);
    EXPECT_EQ(run.kernel().written, "");
  }
}

// When creating fails with -1 the program attaches under the title "Panedeck" and draws with the
// attached handle (9 here). When both fail it exits 1 with the message and never sets the redraw
// mode.
TEST(DemoMain, FallsBackToAttachAndFailsWithoutAWindow) {
  DemoRun attached;
  attached.kernel().result(KIV_CALL_GUI_CREATE, -1);
  attached.kernel().result(KIV_CALL_GUI_ATTACH, 9);
  attached.events(0, {key(0x1b)});
  EXPECT_EQ(attached.run().exit_status, 0);
  EXPECT_EQ(attached.kernel().last(KIV_CALL_GUI_PRESENT)->ebx, 9u);
  EXPECT_EQ(attached.kernel().last(KIV_CALL_GUI_ATTACH)->path, "Panedeck");

  DemoRun none;
  none.kernel().result(KIV_CALL_GUI_CREATE, -1);
  none.kernel().result(KIV_CALL_GUI_ATTACH, -2);
  EXPECT_EQ(none.run().exit_status, 1);
  EXPECT_EQ(none.kernel().written, "panedeck: failed to initialize GUI\n");
  EXPECT_EQ(none.kernel().count(KIV_CALL_GUI_SET_CONTINUOUS_REDRAW), 0u);
}

// The queue of frame 0 holds one key, so the first poll returns it and the second finds the queue
// empty and returns 0. 405 = 27 × 15 checkerboard cells, and 6 = three windows of two rectangles
// each.
TEST(DemoMain, AFrameMakesItsCallsInOrderWithItsRecords) {
  DemoRun run;
  run.events(0, {key('q')});
  run.run();
  ASSERT_EQ(run.frames.size(), 1u);
  const Frame& f = run.frames[0];
  std::vector<uint32_t> expected = {KIV_CALL_GUI_POLL_EVENT, KIV_CALL_GUI_POLL_EVENT,
                                    KIV_CALL_GUI_GET_CONTENT_SIZE, KIV_CALL_GUI_BEGIN,
                                    KIV_CALL_GUI_CLEAR};
  // The fills come before the two texts, and the frame ends with present.
  expected.insert(expected.end(), 405 + 6, KIV_CALL_GUI_FILL_RECT);
  expected.insert(expected.end(),
                  {KIV_CALL_GUI_DRAW_TEXT, KIV_CALL_GUI_DRAW_TEXT, KIV_CALL_GUI_PRESENT});
  EXPECT_EQ(f.calls, expected);
  // 27 × 15 cells of 24, row by row, the last row and column reaching past 640 × 360.
  EXPECT_EQ(f.rects[0], (Rect{0, 0, 24, 24, kGrey30}));
  EXPECT_EQ(f.rects[26], (Rect{624, 0, 24, 24, kGrey30}));
  EXPECT_EQ(f.rects[27], (Rect{0, 24, 24, 24, kGrey48}));
  EXPECT_EQ(f.rects[404], (Rect{624, 336, 24, 24, kGrey30}));
  // Windows back to front, each body then its title bar; window 2 is active.
  const std::vector<Rect> windows(f.rects.begin() + 405, f.rects.end());
  // The last pair is drawn last and gets the active title colour; the other title bars share one
  // colour.
  EXPECT_EQ(windows, (std::vector<Rect>{{80, 80, 190, 118, {58, 88, 145, 0}},
                                        {80, 80, 190, 14, {220, 210, 180, 0}},
                                        {180, 120, 220, 132, {112, 76, 150, 0}},
                                        {180, 120, 220, 14, {220, 210, 180, 0}},
                                        {320, 92, 170, 110, {72, 122, 86, 0}},
                                        {320, 92, 170, 14, {255, 236, 145, 0}}}));
  ASSERT_EQ(f.texts.size(), 2u);
  EXPECT_EQ(f.texts[0].text, "Panedeck: drag coloured windows, click to raise");
  EXPECT_EQ((std::array<int32_t, 2>{f.texts[0].x, f.texts[0].y}), (std::array<int32_t, 2>{8, 6}));
  EXPECT_EQ(f.texts[0].color, (std::array<uint8_t, 4>{222, 222, 222, 0}));
  // The status line's number is the active index plus one, so window 2 shows as active=3.
  EXPECT_EQ(f.texts[1].text, "mouse=0,0  active=3  q/esc quits");
  EXPECT_EQ((std::array<int32_t, 2>{f.texts[1].x, f.texts[1].y}), (std::array<int32_t, 2>{8, 346}));
  EXPECT_EQ(f.texts[1].color, (std::array<uint8_t, 4>{210, 225, 255, 0}));
  // Clear in the background grey, then a sleep of 16666 µs after presenting.
  const Trap* clear = run.kernel().last(KIV_CALL_GUI_CLEAR);
  EXPECT_EQ(clear->ebx, 7u);
  // The frame sleeps 16666 µs, about one sixtieth of a second.
  EXPECT_EQ(run.kernel().last(KIV_CALL_USLEEP)->ebx, 16666u);
  EXPECT_EQ(run.kernel().last(KIV_CALL_GUI_SET_CONTINUOUS_REDRAW)->ecx, 0u);
}

// Q at frame 20 gives 21 frames. The phase is (f / 10) % 2, so frames 0–9 and 20 start with grey
// 30 and frames 10–19 with grey 48.
TEST(DemoMain, CheckerboardGreysChangePlacesEveryTenFrames) {
  DemoRun run;
  run.events(20, {key('Q')});
  run.run();
  ASSERT_EQ(run.frames.size(), 21u);
  for (size_t f = 0; f < 21; ++f) {
    bool swapped = (f / 10) % 2 == 1;
    EXPECT_EQ(run.frames[f].rects[0].color, swapped ? kGrey48 : kGrey30) << f;
    EXPECT_EQ(run.frames[f].rects[1].color, swapped ? kGrey30 : kGrey48) << f;
  }
}

// Each dimension of 0 or below falls back to 640 or 360 on its own, and cells are rounded up. So
// 100 wide gives 5 per row, and 500 high gives 21 rows. The status line sits at height − 14 (10
// gives −4). When there is only one row, rects[per_row] is the first window body at y 80.
TEST(DemoMain, ContentSizeDefaultsPerDimension) {
  struct Case {
    int32_t w, h;
    size_t cells, per_row;
    int32_t status_y;
  };
  const Case cases[] = {{0, 0, 405, 27, 346},
                        {0, 500, 27 * 21, 27, 486},
                        {100, 360, 5 * 15, 5, 346},
                        {-5, 10, 27, 27, -4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    DemoRun run;
    run.size(c.w, c.h);
    run.events(0, {key('q')});
    run.run();
    const Frame& f = run.frames.at(0);
    EXPECT_EQ(f.rects.size(), c.cells + 6);
    EXPECT_EQ(f.rects[c.per_row - 1].x, static_cast<int32_t>(24 * (c.per_row - 1)));
    EXPECT_EQ(f.rects[c.per_row].y, c.cells > c.per_row ? 24 : 80);
    EXPECT_EQ(f.texts[1].y, c.status_y);
  }
}

// The press at (200, 150) grabs window 1, whose corner is (180, 120), at offset (20, 30). The last
// move of frame 2, to (230, 170), puts it at (210, 140).
TEST(DemoMain, PressRaisesAndTheStatusLineFollows) {
  DemoRun run;
  run.events(1, {mouse(200, 150, 1)});
  run.events(2, {mouse(210, 160, 1), key('q'), mouse(230, 170, 1)});
  run.run();
  ASSERT_EQ(run.frames.size(), 3u);
  EXPECT_EQ(run.frames[1].texts[1].text, "mouse=200,150  active=2  q/esc quits");
  // Window 1 is drawn last, with the active title bar.
  EXPECT_EQ(run.frames[1].rects.back(), (Rect{180, 120, 220, 14, {255, 236, 145, 0}}));
  // The quit frame still takes every movement and is drawn in full.
  EXPECT_EQ(run.frames[2].texts[1].text, "mouse=230,170  active=2  q/esc quits");
  EXPECT_EQ(run.frames[2].rects.back(), (Rect{210, 140, 220, 14, {255, 236, 145, 0}}));
  // Every frame sleeps, the quit frame included.
  EXPECT_EQ(run.kernel().count(KIV_CALL_USLEEP), 3u);
}

// Near misses don't quit: 0x171, 'x', 0x1b1b, and a 'q' carried by an event of type 3. Only a
// type-1 'Q' in frame 1 ends the run.
TEST(DemoMain, OnlyTheQuitKeysEndIt) {
  DemoRun run;
  run.events(0, {key(0x171), key('x'), key(0x1b1b), {3, 'q', 0, 0, 0}});
  run.events(1, {key(0x51)});
  run.run();
  EXPECT_EQ(run.frames.size(), 2u);
}

// The first redraw call succeeds and the second, which switches redraw off, fails. That failure
// only prints a warning, and the exit status stays 0.
TEST(DemoMain, WarnsWhenRedrawCannotBeSwitchedOff) {
  DemoRun run;
  run.kernel().results(KIV_CALL_GUI_SET_CONTINUOUS_REDRAW, {0, -1});
  run.events(0, {key('q')});
  EXPECT_EQ(run.run().exit_status, 0);
  EXPECT_EQ(run.kernel().written, "panedeck: warning: failed to disable redraw\n");
}

}  // namespace
}  // namespace kivtest
