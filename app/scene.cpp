/*
 * Keeps panedeck's window stack and turns pointer input into raising and dragging. Each frame,
 * scene_mouse_event stores the latest pointer position and left button, scene_update_pointer
 * compares that button with the one scene_end_frame saved last frame to tell press, hold and
 * release apart, and scene_end_frame runs last. A press gives the window under the pointer a z one
 * above every other, so hit testing, the active window and the draw order all follow from z alone.
 */
#include "scene.h"

namespace {

// Below every z the scene can hold; a window must beat it strictly.
constexpr int32_t kNoZ = -2147483647;
constexpr int32_t kMinY = 16;  // keeps the top of a window reachable

const demo_window kInitialWindows[DEMO_WINDOW_COUNT] = {
    {80, 80, 190, 118, 58, 88, 145, 1},
    {180, 120, 220, 132, 112, 76, 150, 2},
    {320, 92, 170, 110, 72, 122, 86, 3},
};

bool contains(const demo_window& w, int32_t x, int32_t y) {
  return w.x <= x && x < w.x + w.w && w.y <= y && y < w.y + w.h;
}

// The topmost window under the point, or -1.
int32_t hit_test(const demo_scene* scene, int32_t x, int32_t y) {
  int32_t best_z = kNoZ, hit = -1;
  for (int32_t i = 0; i < DEMO_WINDOW_COUNT; ++i) {
    const demo_window& w = scene->windows[i];
    // The strict comparison lets the lower index win a tie in z.
    if (contains(w, x, y) && w.z > best_z) {
      best_z = w.z;
      hit = i;
    }
  }
  return hit;
}

void clamp(demo_window* w) {
  if (w->x < 0) w->x = 0;
  if (w->y < kMinY) w->y = kMinY;
}

void press(demo_scene* scene) {
  int32_t hit = hit_test(scene, scene->mouse_x, scene->mouse_y);
  if (hit < 0) return;
  demo_window* w = &scene->windows[hit];
  scene->drag_index = hit;
  // scene_init starts top_z at 3, the greatest initial z, so the first press hands out 4.
  scene->top_z += 1;
  // The offset keeps the grabbed point under the pointer while dragging: a press at (100,90) on a
  // window at (80,80) stores (20,10).
  scene->grab_dx = scene->mouse_x - w->x;
  scene->grab_dy = scene->mouse_y - w->y;
  w->z = scene->top_z;
  clamp(w);
}

void drag(demo_scene* scene) {
  demo_window* w = &scene->windows[scene->drag_index];
  w->x = scene->mouse_x - scene->grab_dx;
  w->y = scene->mouse_y - scene->grab_dy;
  clamp(w);
}

}  // namespace

extern "C" {

void scene_init(demo_scene* scene) {
  for (int32_t i = 0; i < DEMO_WINDOW_COUNT; ++i) scene->windows[i] = kInitialWindows[i];
  scene->top_z = 3;
  scene->drag_index = -1;
  scene->grab_dx = 0;
  scene->grab_dy = 0;
  scene->mouse_x = 0;
  scene->mouse_y = 0;
  scene->button_down = 0;
  scene->button_was_down = 0;
}

void scene_mouse_event(demo_scene* scene, int32_t x, int32_t y, int32_t buttons) {
  scene->mouse_x = x;
  scene->mouse_y = y;
  scene->button_down = buttons & 1;
}

void scene_update_pointer(demo_scene* scene) {
  // The press is tested first, so a frame that starts a drag only raises the window and does not
  // move it.
  if (scene->button_down && !scene->button_was_down) {
    press(scene);
  } else if (scene->drag_index != -1 && scene->button_down) {
    drag(scene);
  } else if (scene->button_was_down && !scene->button_down) {
    scene->drag_index = -1;
  }
}

int32_t scene_active_window(const demo_scene* scene) {
  int32_t best_z = kNoZ, active = -1;
  for (int32_t i = 0; i < DEMO_WINDOW_COUNT; ++i) {
    if (scene->windows[i].z > best_z) {
      best_z = scene->windows[i].z;
      active = i;
    }
  }
  return active;
}

// A fixed three-element exchange sort by increasing z.
void scene_draw_order(const demo_scene* scene, int32_t order[DEMO_WINDOW_COUNT]) {
  for (int32_t i = 0; i < DEMO_WINDOW_COUNT; ++i) order[i] = i;
  for (int32_t i = 0; i < DEMO_WINDOW_COUNT - 1; ++i) {
    for (int32_t j = i + 1; j < DEMO_WINDOW_COUNT; ++j) {
      if (scene->windows[order[i]].z > scene->windows[order[j]].z) {
        int32_t t = order[i];
        order[i] = order[j];
        order[j] = t;
      }
    }
  }
}

void scene_end_frame(demo_scene* scene) {
  // Without this at the end of each frame, a held button would count as a new press every frame.
  scene->button_was_down = scene->button_down;
}

}  // extern "C"
