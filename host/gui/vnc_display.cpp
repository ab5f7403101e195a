// Remote viewers through libvncserver.
//
// Threads: a thread of its own runs the server (rfbProcessEvents in a
// loop): it accepts viewers, reads their messages and sends their updates.
// Run on the emulator thread instead, at present and poll, every new
// connection would stall the program (the server waits for its first
// bytes to tell a WebSocket from a plain VNC viewer: about 0.1 s before
// it greets a VNC viewer), and so would every viewer that reads slowly,
// sends half a message or never reads (its writes and reads wait up to
// kClientWaitMs). On its own thread such a viewer holds up at most the
// other viewers, never the program.
//
// The two threads share only two relays: presented frames go one way
// (FrameRelay), input the other (InputRelay). The framebuffer that
// libvncserver serves (served_, one for all viewers) belongs to the server
// thread alone: libvncserver reads it only inside rfbProcessEvents, and it
// changes only between two of those calls, from a whole presented frame,
// with only the tiles that changed marked as modified. So a viewer sees
// presented frames only, never one being drawn.
#include "gui/vnc_display.h"

#include <arpa/inet.h>
#include <rfb/rfb.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "gui/frame_relay.h"
#include "gui/input_relay.h"
#include "gui/vnc_input.h"

namespace kiv {

namespace {

// How long a viewer may leave a message half-sent, or its socket full,
// before the server drops it.
constexpr int kClientWaitMs = 5000;
// How long the server loop waits for viewers' messages between two looks
// at the newest frame: with viewers connected a presented frame goes out
// within this; with none, it is also how soon the server stops when asked.
constexpr long kBusyWaitUs = 5000;
constexpr long kIdleWaitUs = 100000;

// While the server starts, its error messages are kept for kivhost's own
// message instead of being printed.
thread_local std::string* t_start_error = nullptr;

// One line of text; what a viewer sent may be quoted in it, so anything
// but printable ASCII becomes '?' (no viewer writes to kivhost's terminal).
std::string format_message(const char* format, va_list args) {
  char text[512];
  std::vsnprintf(text, sizeof text, format, args);
  std::string line = text;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  for (char& c : line)
    if (c < 0x20 || c > 0x7e) c = '?';
  return line;
}

// libvncserver's error messages (a viewer that broke the protocol, a
// socket error), one line each on standard error.
void report_error(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string line = format_message(format, args);
  va_end(args);
  if (t_start_error)
    *t_start_error = line;
  else
    std::fprintf(stderr, "kivhost: vnc: %s\n", line.c_str());
}

// libvncserver's log tells of every connection, encoding and pixel format;
// of all that, only the lines about a viewer's faults are passed on (some
// of those it logs instead of reporting them as errors).
void report_viewer_fault(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string line = format_message(format, args);
  va_end(args);
  if (t_start_error) return;
  for (const char* fault : {"unknown", "invalid", "too big", "fail", "refus", "timeout"}) {
    if (line.find(fault) != std::string::npos) {
      std::fprintf(stderr, "kivhost: vnc: %s\n", line.c_str());
      return;
    }
  }
}

struct ScreenDeleter {
  void operator()(rfbScreenInfo* screen) const {
    rfbShutdownServer(screen, TRUE);
    rfbScreenCleanup(screen);
  }
};

class VncDisplay final : public Display {
 public:
  VncDisplay(const VncOptions& options, VncPassword password, int width, int height);
  ~VncDisplay() override;

  uint16_t port() const { return port_; }

  int open_window(const std::string& title, int width, int height) override;
  void set_title(int window, const std::string& title) override;
  void show(int window, const Framebuffer& frame) override;
  void pump(DisplaySink& sink) override;
  bool has_input() const override { return true; }
  void wait_input(int timeout_ms) override { input_.wait(timeout_ms); }
  // Viewers draw their own pointer.
  void warp_mouse(int, int32_t, int32_t) override {}
  void set_cursor_visible(bool) override {}

 private:
  static VncDisplay& of(rfbClientPtr client) {
    return *static_cast<VncDisplay*>(client->screen->screenData);
  }
  static void on_key(rfbBool down, rfbKeySym keysym, rfbClientPtr client);
  static void on_pointer(int mask, int x, int y, rfbClientPtr client);
  static rfbNewClientAction on_new_client(rfbClientPtr client);
  static void on_client_gone(rfbClientPtr client);

  void set_up_screen();
  void use_pixel_format();
  void listen(const VncOptions& options);
  void serve();
  void take_frame();
  void take_title();

  FrameRelay frames_;
  InputRelay input_;
  Framebuffer served_;
  VncPassword password_;
  char* password_list_[2] = {nullptr, nullptr};

  std::mutex title_mutex_;
  std::string title_;  // the served window's newest title, under title_mutex_
  bool title_changed_ = false;
  std::string desktop_name_ = "kivhost";  // what viewers are told; the server thread's

  int next_window_ = 0;     // the emulator thread's
  int served_window_ = -1;  // the emulator thread's

  std::unique_ptr<rfbScreenInfo, ScreenDeleter> screen_;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

VncDisplay::VncDisplay(const VncOptions& options, VncPassword password, int width, int height)
    : frames_(width, height), served_(width, height), password_(std::move(password)) {
  rfbLog = report_viewer_fault;
  rfbErr = report_error;
  set_up_screen();
  listen(options);
  thread_ = std::thread([this] { serve(); });
}

VncDisplay::~VncDisplay() {
  stopping_ = true;
  thread_.join();
}

void VncDisplay::set_up_screen() {
  int argc = 1;
  char name[] = "kivhost";
  char* argv[] = {name, nullptr};
  screen_.reset(rfbGetScreen(&argc, argv, served_.width(), served_.height(), 8, 3, 4));
  if (!screen_) throw std::runtime_error("--vnc: cannot set up the server");
  rfbScreenInfo& s = *screen_;
  s.screenData = this;
  s.frameBuffer = reinterpret_cast<char*>(served_.row(0));
  use_pixel_format();
  s.desktopName = desktop_name_.c_str();
  s.alwaysShared = TRUE;  // a new viewer never disconnects the others
  s.deferUpdateTime = 0;  // updates are whole frames already
  s.maxClientWait = kClientWaitMs;
  s.handleEventsEagerly = TRUE;  // all of a viewer's waiting input at once
  s.kbdAddEvent = on_key;
  s.ptrAddEvent = on_pointer;
  s.newClientHook = on_new_client;
  if (!password_.empty()) {
    password_list_[0] = password_.text();
    s.authPasswdData = password_list_;
    s.passwordCheck = rfbCheckPasswordByList;
  }
}

// The compositor's pixels, 0x00RRGGBB in host order, served as they are.
void VncDisplay::use_pixel_format() {
  rfbPixelFormat& f = screen_->serverFormat;
  f.redShift = 16;
  f.greenShift = 8;
  f.blueShift = 0;
}

void VncDisplay::listen(const VncOptions& options) {
  rfbScreenInfo& s = *screen_;
  s.autoPort = options.port == 0;
  s.port = options.port == 0 ? 5900 : options.port;
  s.ipv6port = 0;  // only the one IPv4 address that --vnc names
  inet_pton(AF_INET, options.address.c_str(), &s.listenInterface);
  std::string error;
  t_start_error = &error;
  rfbInitServer(&s);
  t_start_error = nullptr;
  if (s.listenSock == RFB_INVALID_SOCKET) {
    size_t colon = error.rfind(": ");
    std::string why = colon == std::string::npos ? error : error.substr(colon + 2);
    throw std::runtime_error("--vnc: cannot listen on " + options.address + ":" +
                             (options.port ? std::to_string(options.port) : "5900-5999") +
                             (why.empty() ? "" : " (" + why + ")"));
  }
  port_ = static_cast<uint16_t>(s.port);
}

void VncDisplay::serve() {
  while (!stopping_) {
    take_title();
    take_frame();
    rfbProcessEvents(screen_.get(), screen_->clientHead ? kBusyWaitUs : kIdleWaitUs);
  }
}

void VncDisplay::take_frame() {
  FrameRelay::Changes changes = frames_.take(served_);
  if (!changes.resized) {
    for (const FrameRelay::Rect& r : changes.rects)
      rfbMarkRectAsModified(screen_.get(), r.x, r.y, r.x + r.w, r.y + r.h);
    return;
  }
  // A new size: libvncserver tells the viewers and sends them all of it.
  // It sets up its default pixel format there, and every viewer's
  // translation from it; both are put back to the compositor's format.
  rfbNewFramebuffer(screen_.get(), reinterpret_cast<char*>(served_.row(0)), served_.width(),
                    served_.height(), 8, 3, 4);
  use_pixel_format();
  rfbClientIteratorPtr clients = rfbGetClientIterator(screen_.get());
  while (rfbClientPtr client = rfbClientIteratorNext(clients)) rfbSetTranslateFunction(client);
  rfbReleaseClientIterator(clients);
}

// Viewers learn the name when they connect.
void VncDisplay::take_title() {
  std::lock_guard lock(title_mutex_);
  if (!title_changed_) return;
  desktop_name_ = title_;
  screen_->desktopName = desktop_name_.c_str();
  title_changed_ = false;
}

int VncDisplay::open_window(const std::string& title, int, int) {
  int id = next_window_++;
  if (served_window_ < 0) {
    served_window_ = id;
    set_title(id, title);
  }
  return id;
}

void VncDisplay::set_title(int window, const std::string& title) {
  if (window != served_window_) return;
  std::lock_guard lock(title_mutex_);
  title_ = title;
  title_changed_ = true;
}

void VncDisplay::show(int window, const Framebuffer& frame) {
  if (window == served_window_) frames_.post(frame);
}

void VncDisplay::pump(DisplaySink& sink) {
  for (const GuiEvent& e : input_.drain()) {
    if (served_window_ < 0) break;  // no window yet: the input has no taker
    if (e.type == GuiEvent::kKey)
      sink.on_key(served_window_, e.words[0]);
    else
      sink.on_mouse(served_window_, e.words[0], e.words[1], static_cast<uint32_t>(e.words[2]));
  }
}

// Server thread, like the other callbacks.
void VncDisplay::on_key(rfbBool down, rfbKeySym keysym, rfbClientPtr client) {
  int32_t code = key_code_of_keysym(keysym);
  if (down && code >= 0) of(client).input_.push(GuiEvent::key(code));
}

void VncDisplay::on_pointer(int mask, int x, int y, rfbClientPtr client) {
  of(client).input_.push(GuiEvent::mouse(x, y, buttons_of_mask(mask)));
}

rfbNewClientAction VncDisplay::on_new_client(rfbClientPtr client) {
  std::fprintf(stderr, "kivhost: vnc: viewer %s connected\n", client->host);
  client->clientGoneHook = on_client_gone;
  return RFB_CLIENT_ACCEPT;
}

void VncDisplay::on_client_gone(rfbClientPtr client) {
  std::fprintf(stderr, "kivhost: vnc: viewer %s left\n", client->host);
}

}  // namespace

std::unique_ptr<Display> make_vnc_display(const VncOptions& options, VncPassword password,
                                          int width, int height, uint16_t* port) {
  bool open = password.empty();
  auto display = std::make_unique<VncDisplay>(options, std::move(password), width, height);
  std::fprintf(stderr, "kivhost: vnc: serving the program's window on %s:%u (VNC and WebSocket)\n",
               options.address.c_str(), display->port());
  if (open && !is_loopback_address(options.address))
    std::fprintf(stderr,
                 "kivhost: warning: --vnc %s:%u is reachable from other machines and asks for no "
                 "password: anyone who reaches it can watch and drive the program "
                 "(--vnc-password-file FILE sets one)\n",
                 options.address.c_str(), display->port());
  if (port) *port = display->port();
  return display;
}

}  // namespace kiv
