// The demonstration's scene: three coloured windows stacked by z, raised
// by a press of the left button and dragged while it is held. main keeps
// the scene as its own local state and runs these operations on it once
// per frame.
#pragma once

#include <stdint.h>

struct demo_window {
  int32_t x;
  int32_t y;
  int32_t w;
  int32_t h;
  uint8_t r, g, b;
  int32_t z;  // the greater z lies higher
};

enum { DEMO_WINDOW_COUNT = 3 };

struct demo_scene {
  demo_window windows[DEMO_WINDOW_COUNT];
  int32_t top_z;       // the greatest z handed out so far
  int32_t drag_index;  // the window being dragged, or -1
  int32_t grab_dx;     // pointer minus window position at the press
  int32_t grab_dy;
  int32_t mouse_x;  // as of the last mouse event
  int32_t mouse_y;
  int32_t button_down;      // left button, as of the last mouse event
  int32_t button_was_down;  // button_down at the end of the previous frame
};

extern "C" {

// The scene before the first frame.
void scene_init(demo_scene* scene);
// Takes in one mouse event; only the last one of a frame counts.
void scene_mouse_event(demo_scene* scene, int32_t x, int32_t y, int32_t buttons);
// Once per frame after the events: a press raises and grabs the window
// under the pointer, a held button drags it, a release lets it go.
void scene_update_pointer(demo_scene* scene);
// The window with the greatest z, or -1.
int32_t scene_active_window(const demo_scene* scene);
// The window indices from bottom to top.
void scene_draw_order(const demo_scene* scene, int32_t order[DEMO_WINDOW_COUNT]);
void scene_end_frame(demo_scene* scene);
}
