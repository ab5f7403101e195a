// Remote viewers' keys and buttons as the program receives them: the same
// codes and bits as from a desktop window.
#include <gtest/gtest.h>

#include "gui/vnc_input.h"

namespace kivtest {
namespace {

struct KeyCase {
  uint32_t keysym;
  int32_t code;
};

TEST(VncInput, KeysymsBecomeTheProgramsKeyCodes) {
  const KeyCase cases[] = {
      {' ', ' '},     {'q', 'q'},    {'Q', 'Q'},    {'~', '~'},     // printable ASCII
      {0xff1b, 0x1b},                                               // Escape
      {0xff0d, 13},   {0xff8d, 13},                                 // Return, keypad Enter
      {0xff08, 8},    {0xff09, 9},   {0xfe20, 9},                   // BackSpace, Tab, Shift+Tab
      {0xffb0, '0'},  {0xffb9, '9'}, {0xffab, '+'}, {0xffaf, '/'},  // the keypad
      {0x1f, -1},     {0x7f, -1},    {0xe9, -1},    {0x20ac, -1},   // no ASCII character
      {0xffbe, -1},   {0xffe1, -1},  {0xff51, -1},  {0xffff, -1},   // F1, Shift, Left, Delete
  };
  for (const KeyCase& c : cases)
    EXPECT_EQ(kiv::key_code_of_keysym(c.keysym), c.code) << std::hex << c.keysym;
}

TEST(VncInput, ButtonMasksBecomeTheCompositorsBits) {
  EXPECT_EQ(kiv::buttons_of_mask(0), 0u);
  EXPECT_EQ(kiv::buttons_of_mask(1), 1u);  // left
  EXPECT_EQ(kiv::buttons_of_mask(2), 4u);  // middle
  EXPECT_EQ(kiv::buttons_of_mask(4), 2u);  // right
  EXPECT_EQ(kiv::buttons_of_mask(7), 7u);
  EXPECT_EQ(kiv::buttons_of_mask(8 | 16 | 1), 1u);  // the wheel is no button
}

}  // namespace
}  // namespace kivtest
