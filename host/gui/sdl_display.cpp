// Compositor windows as desktop windows through SDL. A presented frame is
// copied (magnified by the scale) into the window's own surface and pushed
// to the screen: under Xvfb that path costs a fraction of the time of a
// streaming texture through a renderer.
// SDL's video is set up only when the first window opens, so programs that
// never open one never touch the desktop. Built as a module of its own
// (kivhost-sdl.so), which kivhost loads only for window mode.
#include <SDL.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gui/display.h"

namespace kiv {

namespace {

// Mouse coordinates in the content area: window pixels divided by the
// scale, rounding towards minus infinity (the pointer may lie left of or
// above the window while a button is held).
int32_t to_content(int32_t v, int scale) {
  return v >= 0 ? v / scale : -static_cast<int32_t>((-int64_t{v} + scale - 1) / scale);
}

// SDL's button masks (left 1, middle 2, right 4) as the compositor's bits
// (left 1, right 2, middle 4).
uint32_t button_bits(uint32_t sdl_state) {
  uint32_t bits = 0;
  if (sdl_state & SDL_BUTTON_LMASK) bits |= 1;
  if (sdl_state & SDL_BUTTON_RMASK) bits |= 2;
  if (sdl_state & SDL_BUTTON_MMASK) bits |= 4;
  return bits;
}

uint32_t button_bit(uint8_t sdl_button) {
  return sdl_button <= 32 ? button_bits(SDL_BUTTON(sdl_button)) : 0;
}

// Keys that send no text but have an ASCII code of their own.
int32_t control_key(SDL_Keycode key) {
  switch (key) {
    case SDLK_ESCAPE:
      return 0x1b;
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
      return 13;
    case SDLK_BACKSPACE:
      return 8;
    case SDLK_TAB:
      return 9;
    default:
      return -1;
  }
}

// The video drivers to try, in order: the one SDL_VIDEODRIVER names (SDL's
// own choice, null), else Wayland and X11 as their sessions are set.
std::vector<const char*> desktop_drivers() {
  auto set = [](const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
  };
  if (set("SDL_VIDEODRIVER")) return {nullptr};
  std::vector<const char*> drivers;
  if (set("WAYLAND_DISPLAY")) drivers.push_back("wayland");
  if (set("DISPLAY")) drivers.push_back("x11");
  return drivers;
}

class SdlDisplay final : public Display {
 public:
  explicit SdlDisplay(int scale) : scale_(std::max(scale, 1)) {}
  ~SdlDisplay() override;

  int open_window(const std::string& title, int width, int height) override;
  void set_title(int window, const std::string& title) override;
  void show(int window, const Framebuffer& frame) override;
  void pump(DisplaySink& sink) override;
  bool has_input() const override { return true; }
  void wait_input(int timeout_ms) override;
  void warp_mouse(int window, int32_t x, int32_t y) override;
  void set_cursor_visible(bool visible) override;

 private:
  struct Win {
    SDL_Window* window = nullptr;
    uint32_t sdl_id = 0;
  };

  bool start_video();
  void copy_magnified(const Framebuffer& frame, SDL_Surface* target, int width, int height);
  int index_of(uint32_t sdl_id) const;
  void handle(const SDL_Event& e, DisplaySink& sink);
  void handle_window_event(const SDL_WindowEvent& e, DisplaySink& sink);

  int scale_;
  bool video_ = false;
  bool video_failed_ = false;
  uint32_t buttons_ = 0;
  std::vector<Win> wins_;
  std::vector<uint32_t> row_;  // one magnified row
};

SdlDisplay::~SdlDisplay() {
  for (Win& w : wins_) SDL_DestroyWindow(w.window);
  if (!video_) return;
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  SDL_Quit();
}

// The desktop's own video driver: SDL left to itself falls back to drivers
// that show nothing (offscreen, dummy) when the desktop cannot be reached,
// and the program would run on without a window.
bool SdlDisplay::start_video() {
  if (video_) return true;
  if (video_failed_) return false;
  // kivhost handles SIGINT and SIGTERM itself.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // The window's own surface, not one backed by a renderer's texture.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  // The click that focuses a window is also the program's click.
  SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
  std::string error = "no desktop to show windows on";
  for (const char* driver : desktop_drivers()) {
    if (driver) SDL_SetHint(SDL_HINT_VIDEODRIVER, driver);
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) {
      video_ = true;
      SDL_StartTextInput();
      return true;
    }
    error = std::string(driver ? driver : "SDL") + ": " + SDL_GetError();
  }
  std::fprintf(stderr, "kivhost: cannot open a window (%s); --headless runs without one\n",
               error.c_str());
  video_failed_ = true;
  return false;
}

int SdlDisplay::open_window(const std::string& title, int width, int height) {
  if (!start_video()) return -ENODEV;
  SDL_Window* window =
      SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                       width * scale_, height * scale_, SDL_WINDOW_RESIZABLE);
  if (!window) {
    std::fprintf(stderr, "kivhost: cannot open a window: %s\n", SDL_GetError());
    return -ENODEV;
  }
  wins_.push_back({window, SDL_GetWindowID(window)});
  return static_cast<int>(wins_.size() - 1);
}

void SdlDisplay::set_title(int window, const std::string& title) {
  SDL_SetWindowTitle(wins_.at(static_cast<size_t>(window)).window, title.c_str());
}

// Converts the frame into the window's pixel format (a plain row copy when
// they agree, as they do on 24-bit X displays), magnifying each row by the
// scale into row_ first and repeating it down the scale's rows.
void SdlDisplay::copy_magnified(const Framebuffer& frame, SDL_Surface* target, int width,
                                int height) {
  auto* pixels = static_cast<uint8_t*>(target->pixels);
  const int pitch = target->pitch;
  if (scale_ == 1) {
    SDL_ConvertPixels(width, height, SDL_PIXELFORMAT_RGB888, frame.pixels(), frame.width() * 4,
                      target->format->format, pixels, pitch);
    return;
  }
  const int wide = width * scale_;
  const size_t bytes = static_cast<size_t>(wide) * target->format->BytesPerPixel;
  row_.resize(static_cast<size_t>(wide));
  for (int y = 0; y < height; ++y) {
    const uint32_t* src = frame.row(y);
    for (int x = 0; x < width; ++x) std::fill_n(row_.data() + x * scale_, scale_, src[x]);
    uint8_t* dst = pixels + static_cast<size_t>(y) * scale_ * pitch;
    SDL_ConvertPixels(wide, 1, SDL_PIXELFORMAT_RGB888, row_.data(), wide * 4,
                      target->format->format, dst, pitch);
    for (int k = 1; k < scale_; ++k) std::memcpy(dst + static_cast<size_t>(k) * pitch, dst, bytes);
  }
}

void SdlDisplay::show(int window, const Framebuffer& frame) {
  Win& win = wins_.at(static_cast<size_t>(window));
  SDL_Surface* target = SDL_GetWindowSurface(win.window);
  if (!target) return;
  // The part of a window that the content does not cover is black.
  if (target->w != frame.width() * scale_ || target->h != frame.height() * scale_)
    SDL_FillRect(target, nullptr, 0);
  int width = std::min(frame.width(), target->w / scale_);
  int height = std::min(frame.height(), target->h / scale_);
  if (SDL_MUSTLOCK(target) && SDL_LockSurface(target) != 0) return;
  copy_magnified(frame, target, width, height);
  if (SDL_MUSTLOCK(target)) SDL_UnlockSurface(target);
  SDL_UpdateWindowSurface(win.window);
}

int SdlDisplay::index_of(uint32_t sdl_id) const {
  for (size_t i = 0; i < wins_.size(); ++i)
    if (wins_[i].sdl_id == sdl_id) return static_cast<int>(i);
  return -1;
}

void SdlDisplay::pump(DisplaySink& sink) {
  if (!video_) return;
  SDL_Event e;
  while (SDL_PollEvent(&e)) handle(e, sink);
}

void SdlDisplay::handle_window_event(const SDL_WindowEvent& e, DisplaySink& sink) {
  int w = index_of(e.windowID);
  if (w < 0) return;
  switch (e.event) {
    case SDL_WINDOWEVENT_SIZE_CHANGED:
      sink.on_resize(w, std::max(e.data1 / scale_, 1), std::max(e.data2 / scale_, 1));
      sink.on_repaint(w);
      break;
    case SDL_WINDOWEVENT_EXPOSED:
      sink.on_repaint(w);
      break;
    case SDL_WINDOWEVENT_CLOSE:
      sink.on_close(w);
      break;
    default:
      break;
  }
}

void SdlDisplay::handle(const SDL_Event& e, DisplaySink& sink) {
  switch (e.type) {
    case SDL_WINDOWEVENT:
      handle_window_event(e.window, sink);
      break;
    case SDL_QUIT:
      sink.on_close(0);
      break;
    case SDL_KEYDOWN: {
      int32_t code = control_key(e.key.keysym.sym);
      int w = index_of(e.key.windowID);
      if (code >= 0 && w >= 0) sink.on_key(w, code);
      break;
    }
    case SDL_TEXTINPUT: {
      // Printable ASCII only: the text of a character key, so q and Q differ.
      int w = index_of(e.text.windowID);
      for (const char* p = e.text.text; *p && w >= 0; ++p)
        if (*p >= 0x20 && *p <= 0x7e) sink.on_key(w, *p);
      break;
    }
    case SDL_MOUSEMOTION: {
      int w = index_of(e.motion.windowID);
      buttons_ = button_bits(e.motion.state);
      if (w >= 0)
        sink.on_mouse(w, to_content(e.motion.x, scale_), to_content(e.motion.y, scale_), buttons_);
      break;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      int w = index_of(e.button.windowID);
      uint32_t bit = button_bit(e.button.button);
      buttons_ = e.type == SDL_MOUSEBUTTONDOWN ? buttons_ | bit : buttons_ & ~bit;
      if (w >= 0)
        sink.on_mouse(w, to_content(e.button.x, scale_), to_content(e.button.y, scale_), buttons_);
      break;
    }
    default:
      break;
  }
}

void SdlDisplay::wait_input(int timeout_ms) {
  if (video_) SDL_WaitEventTimeout(nullptr, timeout_ms);
}

void SdlDisplay::warp_mouse(int window, int32_t x, int32_t y) {
  auto scaled = [&](int32_t v) {
    return static_cast<int>(std::clamp<int64_t>(int64_t{v} * scale_, INT_MIN, INT_MAX));
  };
  SDL_WarpMouseInWindow(wins_.at(static_cast<size_t>(window)).window, scaled(x), scaled(y));
}

void SdlDisplay::set_cursor_visible(bool visible) {
  if (video_) SDL_ShowCursor(visible ? SDL_ENABLE : SDL_DISABLE);
}

}  // namespace

// The module's entry point, looked up by sdl_module.cpp: a display that
// the caller owns.
extern "C" Display* kivhost_sdl_display(int scale) {
  return new SdlDisplay(scale);
}

}  // namespace kiv
