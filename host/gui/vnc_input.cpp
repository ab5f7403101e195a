#include "gui/vnc_input.h"

namespace kiv {

namespace {

// Keysyms (X11's numbering, which the protocol uses) with a code of their own.
struct KeyCode {
  uint32_t keysym;
  int32_t code;
};

constexpr KeyCode kSpecialKeys[] = {
    {0xff1b, 0x1b},  // Escape
    {0xff0d, 13},    // Return
    {0xff8d, 13},    // KP_Enter
    {0xff08, 8},     // BackSpace
    {0xff09, 9},     // Tab
    {0xfe20, 9},     // ISO_Left_Tab, what Shift+Tab sends
    {0xff80, ' '},   // KP_Space
    {0xffaa, '*'},   // KP_Multiply
    {0xffab, '+'},   // KP_Add
    {0xffad, '-'},   // KP_Subtract
    {0xffae, '.'},   // KP_Decimal
    {0xffaf, '/'},   // KP_Divide
    {0xffbd, '='},   // KP_Equal
};

constexpr uint32_t kKeypadZero = 0xffb0;  // KP_0; KP_1 to KP_9 follow

}  // namespace

int32_t key_code_of_keysym(uint32_t keysym) {
  // Latin-1 keysyms are the characters' own codes.
  if (keysym >= 0x20 && keysym <= 0x7e) return static_cast<int32_t>(keysym);
  if (keysym >= kKeypadZero && keysym <= kKeypadZero + 9)
    return static_cast<int32_t>('0' + (keysym - kKeypadZero));
  for (const KeyCode& k : kSpecialKeys)
    if (k.keysym == keysym) return k.code;
  return -1;
}

uint32_t buttons_of_mask(int mask) {
  uint32_t bits = 0;
  if (mask & 1) bits |= 1;
  if (mask & 2) bits |= 4;
  if (mask & 4) bits |= 2;
  return bits;
}

}  // namespace kiv
