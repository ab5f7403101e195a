// Compositor wrappers: the service number in eax, the handle (or first
// argument) in ebx, the second argument in ecx and 0 in edx unless noted.
#include <gui.h>

#include "trap.h"

namespace {

// Serves every service that takes a first word and one record address: the address travels as a
// 32-bit word in ecx. For example, gui_set_title(h, t) traps with eax = KIV_CALL_GUI_SET_TITLE,
// ebx = h and ecx = t's address.
inline int gui_call2(int call, int first, const void* second) {
  return trap3(call, first, trap_arg(second), 0);
}

// The size of a gui_event, which the event services receive in edx.
constexpr int kEventSize = 20;
// Five 4-byte ints (type, the key/x union, y, buttons, reserved) make 20 bytes. If gui_event
// changes size, the build stops here rather than sending the kernel a count that no longer matches
// the buffer.
static_assert(sizeof(gui_event) == kEventSize);
// These sizes fix the layouts the kernel reads by address. gui_rect is four ints plus a 4-byte
// color, 20 bytes. gui_text is 16 bytes only because pointers are 4 bytes wide here.
static_assert(sizeof(gui_rect) == 20 && sizeof(gui_text) == 16 && sizeof(gui_size) == 8);

}  // namespace

extern "C" {

int gui_create(const char* title, const char* subtitle) {
  // title goes through trap_arg because gui_call2 takes its first argument as an int word for ebx;
  // subtitle rides in ecx.
  return gui_call2(KIV_CALL_GUI_CREATE, trap_arg(title), subtitle);
}

int gui_set_title(int handle, const char* title) {
  return gui_call2(KIV_CALL_GUI_SET_TITLE, handle, title);
}

// One argument only: ecx and edx are not loaded and the kernel ignores them.
int gui_begin(int handle) {
  return trap1(KIV_CALL_GUI_BEGIN, handle);
}

int gui_clear(int handle, const gui_color* color) {
  return gui_call2(KIV_CALL_GUI_CLEAR, handle, color);
}

int gui_fill_rect(int handle, const gui_rect* rect) {
  return gui_call2(KIV_CALL_GUI_FILL_RECT, handle, rect);
}

int gui_draw_text(int handle, const gui_text* text) {
  return gui_call2(KIV_CALL_GUI_DRAW_TEXT, handle, text);
}

int gui_present(int handle) {
  return trap1(KIV_CALL_GUI_PRESENT, handle);
}

int gui_poll_event(int handle, gui_event* event) {
  // Here edx carries 20 rather than 0, so event must point to at least that many writable bytes.
  return trap3(KIV_CALL_GUI_POLL_EVENT, handle, trap_arg(event), kEventSize);
}

int gui_wait_event(int handle, gui_event* event) {
  return trap3(KIV_CALL_GUI_WAIT_EVENT, handle, trap_arg(event), kEventSize);
}

int gui_attach(const char* title, const char* subtitle) {
  return gui_call2(KIV_CALL_GUI_ATTACH, trap_arg(title), subtitle);
}

// The record is passed untyped, so nothing here checks its size or layout.
int gui_draw_line(int handle, const void* line) {
  return gui_call2(KIV_CALL_GUI_DRAW_LINE, handle, line);
}

int gui_get_content_size(int handle, gui_size* size) {
  return gui_call2(KIV_CALL_GUI_GET_CONTENT_SIZE, handle, size);
}

int gui_set_font(int handle, const void* font) {
  return gui_call2(KIV_CALL_GUI_SET_FONT, handle, font);
}

int gui_set_continuous_redraw(int handle, int enable) {
  // enable goes in ecx as a plain word, not an address.
  return trap3(KIV_CALL_GUI_SET_CONTINUOUS_REDRAW, handle, enable, 0);
}

int gui_blit_rgb565(int handle, const void* blit) {
  return gui_call2(KIV_CALL_GUI_BLIT_RGB565, handle, blit);
}

int gui_draw_icon(int handle, const void* icon) {
  return gui_call2(KIV_CALL_GUI_DRAW_ICON, handle, icon);
}

int gui_outline_rect(int handle, const gui_rect* rect) {
  return gui_call2(KIV_CALL_GUI_OUTLINE_RECT, handle, rect);
}

int gui_draw_char(int handle, const void* glyph) {
  return gui_call2(KIV_CALL_GUI_DRAW_CHAR, handle, glyph);
}

int gui_get_font_metrics(int handle, void* metrics) {
  return gui_call2(KIV_CALL_GUI_GET_FONT_METRICS, handle, metrics);
}

int gui_warp_mouse(int handle, int x, int y) {
  // All three argument registers are used: the handle in ebx, x in ecx and y in edx.
  return trap3(KIV_CALL_GUI_WARP_MOUSE, handle, x, y);
}

int gui_set_cursor_visible(int handle, int visible) {
  return trap3(KIV_CALL_GUI_SET_CURSOR_VISIBLE, handle, visible, 0);
}

int gui_load_font(int handle, const void* font) {
  return gui_call2(KIV_CALL_GUI_LOAD_FONT, handle, font);
}

int gui_draw_text_font(int handle, const void* text) {
  return gui_call2(KIV_CALL_GUI_DRAW_TEXT_FONT, handle, text);
}

int gui_draw_char_font(int handle, const void* glyph) {
  return gui_call2(KIV_CALL_GUI_DRAW_CHAR_FONT, handle, glyph);
}

}  // extern "C"
