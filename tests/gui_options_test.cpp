// kivhost's window options as parsed from the command line (the refusals
// are checked through whole runs in gui_run_test.cpp).
#include <gtest/gtest.h>

#include "options.h"

namespace kivtest {
namespace {

TEST(GuiOptions, ParsesEveryWindowOption) {
  kiv::Options o = kiv::parse_options({"--headless", "--scale", "3", "--events", "in.txt",
                                       "--frames", "4294967295", "--screenshot", "last.png",
                                       "--screenshot-at", "0:first.png", "--screenshot-at",
                                       "12:odd:name.png", "prog", "--scale", "9"});
  EXPECT_TRUE(o.gui.headless);
  EXPECT_EQ(o.gui.scale, 3);
  EXPECT_EQ(o.gui.events_file, "in.txt");
  EXPECT_EQ(o.gui.frames, 4294967295u);
  EXPECT_EQ(o.gui.screenshot, "last.png");
  ASSERT_EQ(o.gui.screenshots_at.size(), 2u);
  EXPECT_EQ(o.gui.screenshots_at[0].frame, 0u);
  EXPECT_EQ(o.gui.screenshots_at[0].path, "first.png");
  EXPECT_EQ(o.gui.screenshots_at[1].frame, 12u);
  EXPECT_EQ(o.gui.screenshots_at[1].path, "odd:name.png");
  // The program's own arguments are not kivhost's.
  EXPECT_EQ(o.program, (std::vector<std::string>{"prog", "--scale", "9"}));

  kiv::Options plain = kiv::parse_options({"prog"});
  EXPECT_FALSE(plain.gui.headless);
  EXPECT_EQ(plain.gui.scale, 1);
  EXPECT_EQ(plain.gui.frames, 0u);
  EXPECT_TRUE(plain.gui.screenshots_at.empty());
}

}  // namespace
}  // namespace kivtest
