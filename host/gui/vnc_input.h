// What remote viewers' keys and buttons mean to the program: the same key
// codes and button bits as a desktop window's (see sdl_display.cpp).
#pragma once

#include <cstdint>

namespace kiv {

// The key code of a pressed key's keysym: printable ASCII characters as
// themselves (the keysym already tells q from Q), Escape 0x1B, Return and
// the keypad's Enter 13, BackSpace 8, Tab 9, the keypad's digits and
// operators as their characters; -1 for every other key.
int32_t key_code_of_keysym(uint32_t keysym);

// The protocol's button mask (bit 0 left, bit 1 middle, bit 2 right, bits 3
// and 4 the wheel) as the compositor's bits (bit 0 left, bit 1 right, bit 2
// middle); the wheel is left out.
uint32_t buttons_of_mask(int mask);

}  // namespace kiv
