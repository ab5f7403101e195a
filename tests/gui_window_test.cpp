// Window mode for real: kivhost shows guitest in an SDL window on an Xvfb
// server. The window's pixels, read back from the X server with xwd, must
// be the headless rendering of the same picture magnified by the scale;
// and input made with xdotool (a resize, a click, keys) must reach the
// program in content coordinates and ASCII codes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "guest.h"
#include "gui_test_support.h"
#include "run_command.h"

namespace kivtest {
namespace {

// The full path of a program on PATH, or "".
std::string find_tool(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  for (size_t at = 0; at <= dirs.size();) {
    size_t end = std::min(dirs.find(':', at), dirs.size());
    std::string candidate = dirs.substr(at, end - at) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    at = end + 1;
  }
  return "";
}

uint32_t big_endian(const std::vector<uint8_t>& d, size_t at) {
  return uint32_t{d.at(at)} << 24 | uint32_t{d.at(at + 1)} << 16 | uint32_t{d.at(at + 2)} << 8 |
         d.at(at + 3);
}

uint8_t channel(uint32_t pixel, uint32_t mask) {
  if (mask == 0) return 0;
  int shift = __builtin_ctz(mask);
  return static_cast<uint8_t>((pixel & mask) >> shift);
}

// An X window dump (XWD version 7, 32-bit ZPixmap, as xwd writes for a
// 24-bit TrueColor screen) as 0x00RRGGBB pixels.
Image read_xwd(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> d{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (d.size() < 100) throw std::runtime_error("no window dump in " + path);
  auto field = [&](int i) { return big_endian(d, 4 * static_cast<size_t>(i)); };
  uint32_t header_size = field(0), version = field(1), format = field(2);
  uint32_t width = field(4), height = field(5), byte_order = field(7);
  uint32_t bits_per_pixel = field(11), bytes_per_line = field(12);
  uint32_t red = field(14), green = field(15), blue = field(16), colors = field(19);
  if (version != 7 || format != 2 || bits_per_pixel != 32)
    throw std::runtime_error("unexpected window dump format in " + path);
  size_t pixels_at = header_size + 12 * size_t{colors};
  if (d.size() < pixels_at + size_t{bytes_per_line} * height)
    throw std::runtime_error("short window dump in " + path);
  Image image{static_cast<int>(width), static_cast<int>(height), {}};
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      size_t at = pixels_at + size_t{y} * bytes_per_line + 4 * size_t{x};
      uint32_t v = byte_order == 1
                       ? big_endian(d, at)
                       : d[at] | d[at + 1] << 8 | d[at + 2] << 16 | uint32_t{d[at + 3]} << 24;
      image.pixels.push_back(uint32_t{channel(v, red)} << 16 | uint32_t{channel(v, green)} << 8 |
                             channel(v, blue));
    }
  }
  return image;
}

// Runs gui_window_session.sh ACTION under a fresh Xvfb server.
CommandResult window_session(const std::string& action, const TempDir& dir, int scale) {
  return run_command({find_tool("xvfb-run"), "-a", "-s", "-screen 0 1600x1200x24", "/bin/sh",
                      KIV_WINDOW_SESSION_SCRIPT, action, kKivhostPath, kGuitestPath,
                      dir.path().string(), "--scale", std::to_string(scale)});
}

bool have_tools(std::initializer_list<const char*> tools) {
  for (const char* tool : tools)
    if (find_tool(tool).empty()) return false;
  return true;
}

class GuiWindow : public ::testing::TestWithParam<int> {};

TEST_P(GuiWindow, ShowsTheHeadlessPictureAtItsScale) {
  if (!have_tools({"xvfb-run", "xauth", "xwd"}))
    GTEST_SKIP() << "needs xvfb-run, xauth and xwd (Debian xvfb, xauth, x11-apps)";
  TempDir dir;
  const int scale = GetParam();
  CommandResult run = window_session("capture", dir, scale);
  ASSERT_EQ(run.status, 0) << run.err << dir.read("err.txt");
  EXPECT_EQ(dir.read("err.txt"), "");
  EXPECT_NE(dir.read("out.txt").find("size 640 360\n"), std::string::npos) << dir.read("out.txt");
  Image window = read_xwd(dir.file("window.xwd"));

  CommandResult headless = run_command({kKivhostPath, "--headless", "--fast", "--frames", "1",
                                        "--screenshot", dir.file("headless.png"), kGuitestPath});
  ASSERT_EQ(headless.status, 0) << headless.err;
  Image expected = read_png(dir.file("headless.png"));

  ASSERT_EQ(window.width, expected.width * scale);
  ASSERT_EQ(window.height, expected.height * scale);
  for (int y = 0; y < window.height; ++y) {
    for (int x = 0; x < window.width; ++x) {
      if (x < scale && y < scale) continue;  // the frame marker, checked below
      ASSERT_EQ(window.at(x, y), expected.at(x / scale, y / scale))
          << "window pixel " << x << "," << y;
    }
  }
  // The marker's red counts frames, which went on while xwd ran.
  for (int y = 0; y < scale; ++y)
    for (int x = 0; x < scale; ++x) EXPECT_EQ(window.at(x, y) & 0xffff, 0x0709u);
}

INSTANTIATE_TEST_SUITE_P(Scales, GuiWindow, ::testing::Values(1, 2));

// The lines of the program's output without their frame numbers.
std::vector<std::string> echoed(const std::string& out) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    size_t space = line.find(' ');
    bool numbered = space != std::string::npos && line.find_first_not_of("0123456789") == space;
    lines.push_back(numbered ? line.substr(space + 1) : line);
  }
  return lines;
}

TEST(GuiWindowInput, AResizeAClickAndKeysReachTheProgram) {
  if (!have_tools({"xvfb-run", "xauth", "xdotool"}))
    GTEST_SKIP() << "needs xvfb-run, xauth and xdotool (Debian xvfb, xauth, xdotool)";
  TempDir dir;
  CommandResult run = window_session("input", dir, 2);
  ASSERT_EQ(run.status, 0) << run.err << dir.read("err.txt");
  // In this order, with anything (such as pointer motion) between them:
  // window pixels halved by the scale, Esc, then Q and q as typed.
  const std::vector<std::string> expected = {"size 640 360",  "size 400 200", "mouse 50 30 1",
                                             "mouse 50 30 0", "key 27",       "key 81",
                                             "key 113"};
  std::vector<std::string> lines = echoed(dir.read("out.txt"));
  auto at = lines.begin();
  for (const std::string& e : expected) {
    at = std::find(at, lines.end(), e);
    ASSERT_NE(at, lines.end()) << "no '" << e << "' in order in:\n" << dir.read("out.txt");
  }
}

}  // namespace
}  // namespace kivtest
