// panedeck run whole through kivhost's headless compositor with scripted
// input: what each frame draws, seen in the trace and in screenshots, and
// reference pictures of a scripted session.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "guest.h"
#include "png_image.h"
#include "reference_image.h"
#include "run_command.h"
#include "temp_dir.h"

namespace kivtest {
namespace {

// Colours are packed as 0xRRGGBB, so 0x1e1e1e is grey 30 and 0x3a5891 is the blue body {58, 88,
// 145}.
constexpr uint32_t kGrey30 = 0x1e1e1e, kGrey48 = 0x303030;
constexpr uint32_t kActiveTitle = 0xffec91, kTitle = 0xdcd2b4;
constexpr uint32_t kBlue = 0x3a5891, kPurple = 0x704c96, kGreen = 0x487a56;

// One headless run: events from a string, screenshots of chosen frames.
struct Demo {
  TempDir dir;
  CommandResult result;

  // The kivhost options come first, then the screenshot requests and the extra options, then
  // panedeck and its own arguments. The event script is written to a file in the temp directory.
  Demo(const std::string& events, std::vector<int> shots, std::vector<std::string> extra = {},
       std::vector<std::string> args = {}) {
    std::vector<std::string> argv = {kKivhostPath, "--headless", "--fast", "--events",
                                     dir.write("events.txt", events)};
    for (int frame : shots) {
      argv.push_back("--screenshot-at");
      argv.push_back(std::to_string(frame) + ":" + shot_path(frame));
    }
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(kPanedeckPath);
    argv.insert(argv.end(), args.begin(), args.end());
    result = run_command(argv);
  }
  std::string shot_path(int frame) const {
    return dir.file("frame" + std::to_string(frame) + ".png");
  }
  Image shot(int frame) const { return read_png(shot_path(frame)); }
  // Counts stderr lines that begin with the service name and "(", so "write" does not also match
  // "writefile(".
  size_t trace_count(const std::string& service) const {
    std::istringstream lines(result.err);
    size_t n = 0;
    for (std::string line; std::getline(lines, line);) n += line.rfind(service + "(", 0) == 0;
    return n;
  }
};

// Counts across every column of rows top up to bottom, bottom excluded.
size_t count_colour(const Image& image, int top, int bottom, uint32_t colour) {
  size_t n = 0;
  for (int y = top; y < bottom; ++y)
    for (int x = 0; x < image.width; ++x) n += image.at(x, y) == colour;
  return n;
}

// The headless compositor hands out handle 0, and it appears as the first argument of every GUI
// call in the trace.
TEST(DemoRun, TheFirstFrameAsTheCompositorSeesIt) {
  Demo demo("", {}, {"--trace", "--frames", "1"});
  EXPECT_EQ(demo.result.status, 0);
  EXPECT_EQ(demo.trace_count("gui_fill_rect"), 405u + 6u);
  const std::string& t = demo.result.err;
  EXPECT_NE(t.find("gui_create(\"Panedeck\", \"drag/click to stack\") = 0\n"
                   "gui_set_continuous_redraw(0, 1) = 0\n"),
            std::string::npos)
      << t;
  EXPECT_NE(t.find("gui_clear(0, {r=30, g=30, b=30}) = 0\ngui_fill_rect(0, {x=0, y=0, w=24, h=24, "
                   "color={r=30, g=30, b=30}}) = 0\n"),
            std::string::npos);
  EXPECT_NE(t.find("gui_draw_text(0, {x=8, y=6, color={r=222, g=222, b=222}, text=\"Panedeck: "
                   "drag coloured windows, click to raise\"}) = 0\n"
                   "gui_draw_text(0, {x=8, y=346, color={r=210, g=225, b=255}, "
                   "text=\"mouse=0,0  active=3  q/esc quits\"}) = 0\ngui_present(0) = 0\n"),
            std::string::npos);
}

// Row 1 changes phase between frames 9 and 10, so its first two cells swap greys.
TEST(DemoRun, TheCheckerboardPhaseChangesAtFrameTen) {
  Demo demo("", {9, 10}, {"--frames", "11"});
  ASSERT_EQ(demo.result.status, 0) << demo.result.err;
  Image nine = demo.shot(9), ten = demo.shot(10);
  // The cells at (0, 24) and (24, 24), clear of the header text.
  EXPECT_EQ(nine.at(2, 30), kGrey48);
  EXPECT_EQ(nine.at(26, 30), kGrey30);
  EXPECT_EQ(ten.at(2, 30), kGrey30);
  EXPECT_EQ(ten.at(26, 30), kGrey48);
}

TEST(DemoRun, PressRaisesDragMovesReleaseLetsGo) {
  Demo demo(read_file(KIV_DEMO_SESSION), {0, 18, 22, 30}, {"--frames", "200"});
  EXPECT_EQ(demo.result.status, 0) << demo.result.err;
  Image start = demo.shot(0), dragged = demo.shot(18), released = demo.shot(22),
        raised = demo.shot(30);
  EXPECT_EQ(start.at(330, 95), kActiveTitle);  // window 2 starts on top
  EXPECT_EQ(start.at(90, 85), kTitle);
  EXPECT_EQ(start.at(90, 150), kBlue);
  // Grabbed at (20, 10) and pulled to (300, 240): the window lies at (280, 230).
  EXPECT_EQ(dragged.at(285, 235), kActiveTitle);
  EXPECT_EQ(dragged.at(285, 300), kBlue);
  EXPECT_EQ(dragged.at(90, 150), kGrey30) << "the old place shows the checkerboard";
  EXPECT_EQ(dragged.at(330, 95), kTitle);
  EXPECT_EQ(released.at(285, 235), kActiveTitle);  // the window stays where it was let go
  // The click raised the purple window over the blue one.
  EXPECT_EQ(raised.at(190, 125), kActiveTitle);
  EXPECT_EQ(raised.at(285, 240), kPurple);
  EXPECT_EQ(raised.at(420, 235), kTitle);
  EXPECT_EQ(raised.at(330, 150), kPurple);
  EXPECT_EQ(raised.at(450, 150), kGreen);
}

// Each script line reads as frame, event type, x, y and buttons. Pulling from (100, 100) to (10,
// 10) would put the window at (−10, −10), but it stops at (0, 16). Its 14-pixel title bar then
// covers rows 16–29 and columns 0–189.
TEST(DemoRun, DragStopsAtTheLeftAndTopBounds) {
  Demo demo("1 mouse 100 100 1\n2 mouse 10 10 1\n3 mouse 10 10 0\n", {3}, {"--frames", "4"});
  Image image = demo.shot(3);
  EXPECT_EQ(image.at(0, 16), kActiveTitle);  // grabbed at (20, 20): stopped at (0, 16)
  EXPECT_EQ(image.at(189, 29), kActiveTitle);
  EXPECT_NE(image.at(0, 15), kActiveTitle);
  EXPECT_EQ(image.at(0, 30), kBlue);
}

// The header colour shows only in rows 6–21, never in the rows between the header and the status
// line.
TEST(DemoRun, DrawsBothTexts) {
  Demo demo("", {0}, {"--frames", "1"});
  Image image = demo.shot(0);
  EXPECT_GT(count_colour(image, 6, 22, 0xdedede), 200u);     // the header
  EXPECT_GT(count_colour(image, 346, 360, 0xd2e1ff), 150u);  // the status line
  EXPECT_EQ(count_colour(image, 22, 346, 0xdedede), 0u);
}

// The codes are q, Q and Esc. A quit key at frame 3 still presents frames 0–3. The non-quitting
// keys leave a run of 6 frames complete.
TEST(DemoRun, QuitKeysEndAfterTheirFrame) {
  for (const char* code : {"113", "81", "27"}) {
    Demo demo(std::string("3 key ") + code + "\n", {}, {"--trace", "--frames", "100"});
    EXPECT_EQ(demo.result.status, 0);
    EXPECT_EQ(demo.trace_count("gui_present"), 4u) << code;
    EXPECT_EQ(demo.trace_count("usleep"), 4u) << "the quit frame is finished, sleep included";
  }
  Demo other("1 key 0x171\n2 key 120\n", {}, {"--trace", "--frames", "6"});
  EXPECT_EQ(other.trace_count("gui_present"), 6u);
}

TEST(DemoRun, HelpAndExitStatus) {
  Demo help("", {}, {"--trace"}, {"-h"});
  EXPECT_EQ(help.result.status, 0);
  EXPECT_EQ(help.result.out, "Usage: panedeck\n");
  // Usage is written in two calls. _exit shows "?" because it does not return.
  EXPECT_EQ(help.result.err,
            "write(1, \"Usage: panedeck\", 15) = 15\nwrite(1, \"\\n\", 1) = 1\n_exit(0) = ?\n");
  // "foo -h" isn't help, and key 113 ends the run at frame 0 without any output.
  Demo ignored("0 key 113\n", {}, {}, {"foo", "-h"});
  EXPECT_EQ(ignored.result.status, 0);
  EXPECT_EQ(ignored.result.out, "");
}

// Frames 0, 18 and 30 of the scripted session are each compared with the stored picture of the
// same name.
TEST(DemoReference, ScriptedSession) {
  Demo demo(read_file(KIV_DEMO_SESSION), {0, 18, 30}, {"--frames", "200"});
  ASSERT_EQ(demo.result.status, 0) << demo.result.err;
  for (int frame : {0, 18, 30}) {
    EXPECT_TRUE(matches_reference("demo-frame-" + std::to_string(frame), demo.shot(frame)));
  }
}

}  // namespace
}  // namespace kivtest
