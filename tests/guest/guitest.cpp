// A kiv program for the compositor's tests. It opens a window and draws
// the same picture every frame (plus a marker pixel that counts frames),
// echoes every event it polls as a line "FRAME key CODE" or "FRAME mouse X
// Y BUTTONS" and every new content size as "size WIDTH HEIGHT", and ends
// after the frame in which a q key came.
//
//   guitest         as above
//   guitest hold    also prints "ready" after the third frame, and ends
//                   as soon as a file named "done" exists
#include <gui.h>
#include <unistd.h>

namespace {

bool same(const char* a, const char* b) {
  while (*a && *a == *b) ++a, ++b;
  return *a == *b;
}

// One output line, built without the runtime library.
class Line {
 public:
  Line& text(const char* s) {
    while (*s && used_ < sizeof buf_ - 1) buf_[used_++] = *s++;
    return *this;
  }
  Line& number(int v) {
    char digits[12];
    int n = 0;
    unsigned u = v < 0 ? 0u - static_cast<unsigned>(v) : static_cast<unsigned>(v);
    do digits[n++] = static_cast<char>('0' + u % 10);
    while (u /= 10);
    if (v < 0) text("-");
    while (n > 0 && used_ < sizeof buf_ - 1) buf_[used_++] = digits[--n];
    return *this;
  }
  Line& space() { return text(" "); }
  void say() {
    buf_[used_++] = '\n';
    write(1, buf_, used_);
  }

 private:
  char buf_[96];
  unsigned used_ = 0;
};

gui_color color(int r, int g, int b) {
  return {static_cast<unsigned char>(r), static_cast<unsigned char>(g),
          static_cast<unsigned char>(b), 0};
}

void fill(int handle, int x, int y, int w, int h, gui_color c) {
  gui_rect rect{x, y, w, h, c};
  gui_fill_rect(handle, &rect);
}

void text(int handle, int x, int y, gui_color c, const char* s) {
  gui_text t{x, y, c, s};
  gui_draw_text(handle, &t);
}

// Echoes the frame's events; false when a q came.
bool drain_events(int handle, int frame) {
  bool running = true;
  gui_event e;
  while (gui_poll_event(handle, &e) > 0) {
    Line line;
    line.number(frame).space();
    if (e.type == GUI_EVENT_KEY) {
      line.text("key ").number(e.key);
      if (e.key == 'q') running = false;
    } else if (e.type == GUI_EVENT_MOUSE) {
      line.text("mouse ").number(e.x).space().number(e.y).space().number(e.buttons);
    } else {
      line.text("type ").number(e.type);
    }
    line.say();
  }
  return running;
}

void draw(int handle, int frame, int width, int height) {
  gui_begin(handle);
  gui_color background = color(10, 20, 30);
  gui_clear(handle, &background);
  fill(handle, 5, 5, 10, 10, color(255, 0, 0));
  fill(handle, width - 5, height - 5, 50, 50, color(0, 255, 0));  // clipped right and below
  fill(handle, -10, 100, 20, 4, color(0, 0, 255));                // clipped on the left
  text(handle, 20, 40, color(255, 255, 255), "Hi");
  text(handle, 40, 40, color(255, 255, 0), "\x01");  // no glyph: the placeholder
  text(handle, width - 12, height - 10, color(255, 255, 255), "edge");
  fill(handle, 0, 0, 1, 1, color(frame & 255, 7, 9));  // the frame marker
  gui_present(handle);
}

}  // namespace

extern "C" int main(int argc, char** argv) {
  bool hold = argc > 1 && same(argv[1], "hold");
  int handle = gui_create("guitest", "compositor test");
  if (handle < 0) {
    Line().text("guitest: no window: ").number(handle).say();
    return 1;
  }
  gui_set_continuous_redraw(handle, 1);
  gui_size shown{0, 0};
  for (int frame = 0;; ++frame) {
    if (hold && access("done", 0) == 0) return 0;
    bool running = drain_events(handle, frame);
    gui_size size{0, 0};
    gui_get_content_size(handle, &size);
    if (size.width != shown.width || size.height != shown.height) {
      Line().text("size ").number(size.width).space().number(size.height).say();
      shown = size;
    }
    draw(handle, frame, size.width, size.height);
    if (hold && frame == 2) Line().text("ready").say();
    usleep(10000);
    if (!running) return 0;
  }
}
