// Screenshots: a surface written as PNG reads back with the same pixels.
#include <gtest/gtest.h>

#include "gui/png_writer.h"
#include "gui_test_support.h"

namespace kivtest {
namespace {

TEST(GuiPng, WrittenFramesReadBackPixelForPixel) {
  TempDir dir;
  kiv::Framebuffer fb(7, 5);  // odd sizes: no row padding to hide behind
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x)
      fb.fill_rect(x, y, 1, 1,
                   kiv::xrgb(static_cast<uint8_t>(x * 40), static_cast<uint8_t>(y * 60),
                             static_cast<uint8_t>(255 - x * y)));
  ASSERT_EQ(kiv::write_png(dir.file("frame.png"), fb), "");
  Image image = read_png(dir.file("frame.png"));
  ASSERT_EQ(image.width, 7);
  ASSERT_EQ(image.height, 5);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x) EXPECT_EQ(image.at(x, y), fb.at(x, y)) << x << "," << y;
}

TEST(GuiPng, SaysWhyAFileCannotBeWritten) {
  TempDir dir;
  std::string error = kiv::write_png(dir.file("no/such/dir/frame.png"), kiv::Framebuffer(2, 2));
  EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
}

}  // namespace
}  // namespace kivtest
