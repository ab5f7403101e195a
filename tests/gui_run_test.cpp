// Whole runs of the guitest program through kivhost without a window:
// scripted input reaches the program in its frames, screenshots hold the
// frames asked for, --frames ends the run, --trace decodes the records,
// and bad events files and options stop kivhost before the program runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "guest.h"
#include "gui/font.h"
#include "gui_test_support.h"
#include "run_command.h"

namespace kivtest {
namespace {

// xrgb order puts red in bits 16..23, so this is r=10, g=20, b=30, the color the trace shows
// gui_clear receiving.
constexpr uint32_t kBackground = 0x000a141e;  // 10, 20, 30

// kivhost's options must come before the program's path. Anything after it is passed to the
// program, as the options test shows.
std::vector<std::string> kivhost(std::vector<std::string> options) {
  std::vector<std::string> argv{kKivhostPath, "--headless", "--fast"};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back(kGuitestPath);
  return argv;
}

// The picture guitest draws in frame `frame` of a 640x360 window.
void expect_guitest_picture(const Image& image, int frame) {
  ASSERT_EQ(image.width, 640);
  ASSERT_EQ(image.height, 360);
  // The marker's red channel is the frame number, so frame 3 reads xrgb(3, 7, 9).
  EXPECT_EQ(image.at(0, 0), kiv::xrgb(static_cast<uint8_t>(frame), 7, 9));  // the frame marker
  EXPECT_EQ(image.at(1, 0), kBackground);
  EXPECT_EQ(image.at(5, 5), 0x00ff0000u);  // red square at (5, 5), 10 x 10
  EXPECT_EQ(image.at(14, 14), 0x00ff0000u);
  EXPECT_EQ(image.at(15, 15), kBackground);
  EXPECT_EQ(image.at(639, 359), 0x0000ff00u);  // green square clipped at the corner
  EXPECT_EQ(image.at(634, 354), kBackground);
  EXPECT_EQ(image.at(0, 100), 0x000000ffu);  // blue bar clipped on the left
  EXPECT_EQ(image.at(9, 103), 0x000000ffu);
  EXPECT_EQ(image.at(10, 100), kBackground);
  // "Hi" in white with its top-left corner at (20, 40).
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      // Columns 0..7 are H and 8..15 are i, each read from its own glyph column x % 8.
      bool ink = kiv::Font::get().pixel(x < 8 ? 'H' : 'i', x % 8, y);
      ASSERT_EQ(image.at(20 + x, 40 + y), ink ? 0x00ffffffu : kBackground) << x << "," << y;
    }
}

TEST(GuiRun, ScriptedInputReachesTheProgramInItsFramesAndScreenshotsHoldThoseFrames) {
  TempDir dir;
  // The file holds comments after '#', a blank line, and hex and decimal values. The program
  // prints them in decimal: 0x41 becomes 65 and 0x3 becomes 3.
  std::string events = dir.write("events.txt",
                                 "# two events before the first frame, more later\n"
                                 "0 key 0x41\n"
                                 "0 mouse 10 20 1\n"
                                 "\n"
                                 "2 mouse -5 7 0x3   # drag outside\n"
                                 "3 key 113          # q: the program ends after frame 3\n"
                                 "9 key 65           # never delivered\n");
  CommandResult r =
      run_command(kivhost({"--events", events, "--frames", "100", "--screenshot",
                           dir.file("last.png"), "--screenshot-at", "1:" + dir.file("one.png")}));
  EXPECT_EQ(r.status, 0) << r.err;
  // Frame 0's two events come before the size line, each later event arrives in its own frame, and
  // nothing follows the q at frame 3.
  EXPECT_EQ(r.out,
            "0 key 65\n"
            "0 mouse 10 20 1\n"
            "size 640 360\n"
            "2 mouse -5 7 3\n"
            "3 key 113\n");
  EXPECT_EQ(r.err, "");
  expect_guitest_picture(read_png(dir.file("one.png")), 1);
  // Even with --frames 100, the last frame presented is 3, because q ends the program.
  expect_guitest_picture(read_png(dir.file("last.png")), 3);
}

TEST(GuiRun, FramesEndsTheRunWithStatusZero) {
  TempDir dir;
  // --frames 5 presents frames 0 through 4, so last.png shows frame 4 and frame 7 never exists.
  CommandResult r = run_command(kivhost({"--frames", "5", "--screenshot", dir.file("last.png"),
                                         "--screenshot-at", "7:" + dir.file("seven.png")}));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "size 640 360\n");
  expect_guitest_picture(read_png(dir.file("last.png")), 4);
  EXPECT_EQ(r.err,
            "kivhost: frame 7 was never presented; " + dir.file("seven.png") + " not written\n");
}

TEST(GuiRun, AScreenshotThatCannotBeWrittenIsReportedAndTheStatusKept) {
  TempDir dir;
  std::string path = dir.file("no/such/dir/last.png");
  CommandResult r = run_command(kivhost({"--frames", "1", "--screenshot", path}));
  EXPECT_EQ(r.status, 0);
  // rfind with position 0 only matches at the start, so this checks a prefix. The system's reason
  // follows it.
  EXPECT_EQ(r.err.rfind("kivhost: cannot write screenshot " + path + ": ", 0), 0u) << r.err;
}

TEST(GuiRun, TraceDecodesTheCompositorRecords) {
  TempDir dir;
  std::string events = dir.write("events.txt", "0 key 113\n");
  CommandResult r = run_command(kivhost({"--trace", "--events", events}));
  EXPECT_EQ(r.status, 0) << r.err;
  // Each record is searched for anywhere in standard error, so their order is not checked. The
  // fourth entry is matched only up to its 0x.
  for (const char* line : {
           "gui_create(\"guitest\", \"compositor test\") = 0\n",
           "gui_set_continuous_redraw(0, 1) = 0\n",
           "gui_poll_event(0, {type=key, key=0x71}, 20) = 1\n",
           "gui_poll_event(0, 0x",
           "gui_get_content_size(0, {width=640, height=360}) = 0\n",
           "gui_begin(0) = 0\n",
           "gui_clear(0, {r=10, g=20, b=30}) = 0\n",
           "gui_fill_rect(0, {x=5, y=5, w=10, h=10, color={r=255, g=0, b=0}}) = 0\n",
           "gui_draw_text(0, {x=20, y=40, color={r=255, g=255, b=255}, text=\"Hi\"}) = 0\n",
           "gui_present(0) = 0\n",
       }) {
    EXPECT_NE(r.err.find(line), std::string::npos) << line << "\nin:\n" << r.err;
  }
}

TEST(GuiRun, RunsWithoutAWindowWhenThereIsNoDesktop) {
  TempDir dir;
  // env -u removes the desktop variables. Without --headless kivhost still runs, and --frames 2
  // leaves frame 1 in last.png.
  std::vector<std::string> argv{
      "/usr/bin/env", "-u",       "DISPLAY", "-u",           "WAYLAND_DISPLAY",    kKivhostPath,
      "--fast",       "--frames", "2",       "--screenshot", dir.file("last.png"), kGuitestPath};
  CommandResult r = run_command(argv);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");  // nothing probed a display and complained
  expect_guitest_picture(read_png(dir.file("last.png")), 1);
}

TEST(GuiRun, AnUnreachableDesktopRefusesTheWindowWithAReason) {
  // DISPLAY points at an X display number with no server behind it. kivhost reports why, and
  // guitest prints the -19 it got and exits with 1.
  CommandResult r = run_command({"/usr/bin/env", "-u", "WAYLAND_DISPLAY", "-u", "SDL_VIDEODRIVER",
                                 "DISPLAY=:4321", kKivhostPath, "--fast", kGuitestPath});
  EXPECT_EQ(r.status, 1);  // guitest's own status when it gets no window
  EXPECT_EQ(r.out, "guitest: no window: -19\n");
  EXPECT_EQ(r.err.rfind("kivhost: cannot open a window (x11: ", 0), 0u) << r.err;
}

struct Refusal {
  std::vector<std::string> options;
  std::string message;  // the first line on standard error
};

TEST(GuiRun, BadEventsFilesAndOptionsStopKivhostBeforeTheProgramRuns) {
  TempDir dir;
  std::string bad = dir.write("bad.txt", "0 key 65\n# fine so far\n2 mouse 1 2\n");
  const Refusal cases[] = {
      {{"--events", bad},
       "kivhost: " + bad + ":3: a mouse event takes three values, X Y BUTTONS; found 2"},
      {{"--events", dir.file("none.txt")},
       "kivhost: cannot read events file " + dir.file("none.txt") + ": No such file or directory"},
      {{"--scale", "0"}, "kivhost: --scale needs a whole number from 1 to 8, not '0'"},
      {{"--scale", "2x"}, "kivhost: --scale needs a whole number from 1 to 8, not '2x'"},
      {{"--frames", "0"}, "kivhost: --frames needs a whole number from 1 to 4294967295, not '0'"},
      {{"--frames", "-3"}, "kivhost: --frames needs a whole number from 1 to 4294967295, not '-3'"},
      {{"--screenshot-at", "5"}, "kivhost: --screenshot-at needs FRAME:FILE.png, not '5'"},
      {{"--screenshot-at", "5:"}, "kivhost: --screenshot-at needs FRAME:FILE.png, not '5:'"},
      {{"--screenshot-at", "x:a.png"},
       "kivhost: --screenshot-at frame needs a whole number from 0 to 4294967295, not 'x'"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.message);
    CommandResult r = run_command(kivhost(c.options));
    // 125 means kivhost refused before the program ran; guitest would print something on its own.
    EXPECT_EQ(r.status, 125);
    EXPECT_EQ(r.out, "");
    // Only the first line of standard error is compared; anything after it may vary.
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.message);
  }
  // The option is missing its value and there is no program path at all.
  CommandResult r = run_command({kKivhostPath, "--screenshot"});
  EXPECT_EQ(r.status, 125);
  EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "kivhost: --screenshot needs a value");
}

}  // namespace
}  // namespace kivtest
