/*
 * Keeps a program's windows, each addressed by its index in windows_, and routes a display
 * backend's reports to them through the private DisplaySink overrides, matched by display id.
 * present() is the frame clock: it shows the frame, writes due screenshots, counts the frame,
 * checks the frame limit, queues due scripted events and pumps display input, in that order. All
 * scripted events go to window 0, so none is delivered before create() opens a first window.
 * next_shot_ and next_scripted_ walk the shots and script front to back, so both must be in frame
 * order, as the constructor and parse_event_script leave them.
 */
#include "gui/compositor.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "gui/png_writer.h"

namespace kiv {

namespace {

void save(const std::string& path, const Framebuffer& frame) {
  std::string error = write_png(path, frame);
  if (!error.empty())
    std::fprintf(stderr, "kivhost: cannot write screenshot %s: %s\n", path.c_str(), error.c_str());
}

}  // namespace

Compositor::Compositor(std::unique_ptr<Display> display, CompositorSettings settings)
    : display_(std::move(display)), settings_(std::move(settings)) {
  // Stable, so shots of one frame are written in the order given; take_shots() only looks at the
  // next unwritten shot, so an unsorted list would hold back every shot after it.
  std::stable_sort(settings_.shots.begin(), settings_.shots.end(),
                   [](const FrameShot& a, const FrameShot& b) { return a.frame < b.frame; });
}

std::string Compositor::shown_title(const std::string& title, const std::string& subtitle) {
  // Joined as "title - subtitle", or the title alone when the subtitle is empty; any byte outside
  // 0x20..0x7e becomes '?', including 0x80 and up whether char is signed or not.
  std::string shown = subtitle.empty() ? title : title + " - " + subtitle;
  // The program's bytes may be anything; the desktop wants plain text.
  for (char& c : shown)
    if (c < 0x20 || c > 0x7e) c = '?';
  return shown;
}

int32_t Compositor::create(const std::string& title, const std::string& subtitle) {
  // A handle is the window's index, and windows are only ever appended, so a handle stays valid
  // and runs from 0 to kMaxWindows-1.
  if (windows_.size() >= kMaxWindows) return -EMFILE;
  int id = display_->open_window(shown_title(title, subtitle), settings_.width, settings_.height);
  if (id < 0) return id;
  auto w = std::make_unique<Window>(title, subtitle, id, settings_.width, settings_.height);
  windows_.push_back(std::move(w));
  // Before the first window there is nowhere to queue scripted events, so those already due are
  // handed to it now.
  if (windows_.size() == 1) deliver_script();
  return static_cast<int32_t>(windows_.size() - 1);
}

int32_t Compositor::attach(const std::string& title, const std::string& subtitle) {
  for (size_t i = 0; i < windows_.size(); ++i)
    if (windows_[i]->title == title) return static_cast<int32_t>(i);
  return create(title, subtitle);
}

Window* Compositor::window(int32_t handle) {
  if (handle < 0 || static_cast<size_t>(handle) >= windows_.size()) return nullptr;
  return windows_[static_cast<size_t>(handle)].get();
}

void Compositor::set_title(Window& w, const std::string& title) {
  w.title = title;
  display_->set_title(w.display_id, shown_title(w.title, w.subtitle));
}

// Shots are taken before frames_ grows, so a shot for frame 0 captures the first presented frame;
// scripted events for frame 2 are queued right after the second present.
void Compositor::present(Window& w) {
  w.present();
  display_->show(w.display_id, w.presented());
  last_presented_ = &w;
  take_shots(w.presented());
  ++frames_;
  if (settings_.frame_limit && frames_ >= settings_.frame_limit) end_requested_ = true;
  deliver_script();
  display_->pump(*this);
}

const GuiEvent* Compositor::next_event(Window& w) {
  // Input is pumped only when the queue is empty, so events already queued, scripted ones
  // included, are handed out first.
  if (w.events.empty()) display_->pump(*this);
  return w.events.empty() ? nullptr : &w.events.front();
}

void Compositor::finish() {
  for (; next_shot_ < settings_.shots.size(); ++next_shot_) {
    const FrameShot& shot = settings_.shots[next_shot_];
    std::fprintf(stderr, "kivhost: frame %u was never presented; %s not written\n", shot.frame,
                 shot.path.c_str());
  }
  if (settings_.final_shot.empty()) return;
  if (!last_presented_) {
    std::fprintf(stderr, "kivhost: no frame was presented; %s not written\n",
                 settings_.final_shot.c_str());
    return;
  }
  save(settings_.final_shot, last_presented_->presented());
}

void Compositor::take_shots(const Framebuffer& frame) {
  const auto& shots = settings_.shots;
  while (next_shot_ < shots.size() && shots[next_shot_].frame == frames_)
    save(shots[next_shot_++].path, frame);
}

// Scripted events of frame k go to the first window once k frames have
// been presented, before the program polls in frame k.
void Compositor::deliver_script() {
  if (windows_.empty()) return;
  const auto& script = settings_.script;
  while (next_scripted_ < script.size() && script[next_scripted_].frame <= frames_)
    windows_[0]->events.push(script[next_scripted_++].event);
}

Window* Compositor::by_display_id(int display_id) {
  for (auto& w : windows_)
    if (w->display_id == display_id) return w.get();
  return nullptr;
}

void Compositor::on_key(int display_id, int32_t code) {
  if (Window* w = by_display_id(display_id)) w->events.push(GuiEvent::key(code));
}

void Compositor::on_mouse(int display_id, int32_t x, int32_t y, uint32_t buttons) {
  if (Window* w = by_display_id(display_id)) w->events.push(GuiEvent::mouse(x, y, buttons));
}

void Compositor::on_resize(int display_id, int width, int height) {
  if (Window* w = by_display_id(display_id)) w->request_size(width, height);
}

void Compositor::on_repaint(int display_id) {
  if (Window* w = by_display_id(display_id)) display_->show(display_id, w->presented());
}

void Compositor::on_close(int) {
  // Closing any window ends the run.
  end_requested_ = true;
}

}  // namespace kiv
