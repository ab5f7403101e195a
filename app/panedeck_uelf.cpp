// The panedeck command: opens a compositor window and redraws it every
// frame (a checkerboard, three windows that the left button raises and
// drags, a header and a status line) until q, Q or Esc.
#include <gui.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "scene.h"

// The command record, read by the system's command tools out of the
// executable: magic, version 1, description, command name, final 0.
extern "C" __attribute__((used, section(".kivos.cmdmeta"), aligned(32)))
const char g_cmdmeta_0[44] = "KCMD\x01\0\0\0Open compositor panedeck.\0panedeck\0";

namespace {

constexpr int kDefaultWidth = 640;
constexpr int kDefaultHeight = 360;
constexpr int kCell = 24;
constexpr int kTitleBarHeight = 14;
constexpr unsigned kFramesPerPhase = 10;
constexpr unsigned kFrameSleepUs = 16666;
constexpr int kStatusSize = 120;

constexpr gui_color kBackground = {30, 30, 30, 0};
constexpr gui_color kLightCell = {48, 48, 48, 0};
constexpr gui_color kActiveTitle = {255, 236, 145, 0};
constexpr gui_color kTitle = {220, 210, 180, 0};
constexpr gui_color kHeaderColor = {222, 222, 222, 0};
constexpr gui_color kStatusColor = {210, 225, 255, 0};

const char kHeader[] = "Panedeck: drag coloured windows, click to raise";
const char kStatusFormat[] = "mouse=%d,%d  active=%d  q/esc quits";

bool is_quit_key(int key) {
  return key == 0x71 || key == 0x51 || key == 0x1B;
}

// Drains the event queue into the scene; false when a quit key came.
bool take_events(int handle, demo_scene* scene) {
  bool running = true;
  gui_event event;
  while (gui_poll_event(handle, &event) > 0) {
    if (event.type == GUI_EVENT_KEY) {
      if (is_quit_key(event.key)) running = false;
    } else if (event.type == GUI_EVENT_MOUSE) {
      scene_mouse_event(scene, event.x, event.y, event.buttons);
    }
  }
  return running;
}

// The content size, with the defaults for what the compositor leaves out.
gui_size content_size(int handle) {
  gui_size size = {0, 0};
  gui_get_content_size(handle, &size);
  if (size.width < 1) size.width = kDefaultWidth;
  if (size.height < 1) size.height = kDefaultHeight;
  return size;
}

// Cells anchored at the top-left corner; the two greys change places
// every kFramesPerPhase frames. One record per grey, set up once per frame
// and updated in place: a cell costs the store of its x besides the call,
// which matters because every guest store is slow under emulation.
__attribute__((noinline)) void draw_checkerboard(int handle, gui_size size, unsigned frame) {
  gui_rect cells[2] = {{0, 0, kCell, kCell, kBackground}, {0, 0, kCell, kCell, kLightCell}};
  // The grey of a cell: (left / kCell + top / kCell + phase) & 1.
  unsigned row_parity = (frame / kFramesPerPhase) & 1;
  for (int top = 0; top < size.height; top += kCell) {
    cells[0].y = top;
    cells[1].y = top;
    unsigned parity = row_parity;
    for (int left = 0; left < size.width; left += kCell) {
      gui_rect* cell = &cells[parity];
      cell->x = left;
      gui_fill_rect(handle, cell);
      parity ^= 1;
    }
    row_parity ^= 1;
  }
}

// Back to front; each title bar before the next body, so higher windows
// cover the title bars below them.
void draw_windows(int handle, const demo_scene* scene, int active) {
  int32_t order[DEMO_WINDOW_COUNT];
  scene_draw_order(scene, order);
  gui_rect rect;
  for (int i = 0; i < DEMO_WINDOW_COUNT; ++i) {
    const demo_window& w = scene->windows[order[i]];
    rect = {w.x, w.y, w.w, w.h, {w.r, w.g, w.b, 0}};
    gui_fill_rect(handle, &rect);
    rect.h = kTitleBarHeight;
    rect.color = order[i] == active ? kActiveTitle : kTitle;
    gui_fill_rect(handle, &rect);
  }
}

void draw_texts(int handle, const demo_scene* scene, int active, gui_size size, char* status) {
  gui_text text = {8, 6, kHeaderColor, kHeader};
  gui_draw_text(handle, &text);
  snprintf(status, kStatusSize, kStatusFormat, scene->mouse_x, scene->mouse_y, active + 1);
  text = {8, size.height - 14, kStatusColor, status};
  gui_draw_text(handle, &text);
}

// One frame; false when it was the last.
bool run_frame(int handle, demo_scene* scene, unsigned frame, char* status) {
  bool running = take_events(handle, scene);
  scene_update_pointer(scene);
  int active = scene_active_window(scene);
  gui_size size = content_size(handle);
  gui_begin(handle);
  gui_clear(handle, &kBackground);
  draw_checkerboard(handle, size, frame);
  draw_windows(handle, scene, active);
  draw_texts(handle, scene, active, size, status);
  gui_present(handle);
  usleep(kFrameSleepUs);
  return running;
}

}  // namespace

extern "C" int main(int argc, char** argv) {
  if (argc > 1 && argv[1] && strcmp(argv[1], "-h") == 0) {
    puts("Usage: panedeck");
    return 0;
  }
  int handle = gui_create("Panedeck", "drag/click to stack");
  if (handle < 0) handle = gui_attach("Panedeck", "drag/click to stack");
  if (handle < 0) {
    puts("panedeck: failed to initialize GUI");
    return 1;
  }
  gui_set_continuous_redraw(handle, 1);

  demo_scene scene;
  scene_init(&scene);
  char status[kStatusSize];
  for (unsigned frame = 0; run_frame(handle, &scene, frame, status); ++frame) {
    scene_end_frame(&scene);
  }

  if (gui_set_continuous_redraw(handle, 0) != 0)
    puts("panedeck: warning: failed to disable redraw");
  return 0;
}
