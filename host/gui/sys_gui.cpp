// Compositor services: each reads its record from the program's memory
// with one checked copy, acts on the window of its handle and answers 0,
// or a negative error number (-EBADF for a bad handle, -EFAULT for a bad
// address) without touching any window. Nothing here allocates on the
// drawing path.
#include <cerrno>
#include <cstring>
#include <string_view>

#include "gui/compositor.h"
#include "gui/font.h"
#include "gui/gui_services.h"
#include "kernel.h"
#include "layout.h"

namespace kiv {

namespace {

// The records, as the program lays them out.
struct ColorRecord {
  uint8_t r, g, b, reserved;
  uint32_t pixel() const { return xrgb(r, g, b); }  // the fourth byte is not used
};
struct RectRecord {
  int32_t x, y, w, h;
  ColorRecord color;
};
struct TextRecord {
  int32_t x, y;
  ColorRecord color;
  uint32_t text;
};
struct SizeRecord {
  int32_t width, height;
};
static_assert(sizeof(RectRecord) == 20 && sizeof(TextRecord) == 16 && sizeof(SizeRecord) == 8);

constexpr uint32_t kEventRecordSize = sizeof(GuiEvent);
// The longest text drawn in one call, in bytes before its NUL.
constexpr uint32_t kMaxText = 4095;
// How often a waiting gui_wait_event looks for a stop request.
constexpr int kWaitSliceMs = 50;

Compositor& compositor(void* context) {
  return *static_cast<Compositor*>(context);
}

Window* window_of(void* context, uint32_t handle) {
  return compositor(context).window(static_cast<int32_t>(handle));
}

// A title argument: a NUL-terminated string; the null pointer counts as empty.
int32_t read_title(Kernel& k, uint32_t addr, std::string* out) {
  out->clear();
  return addr == 0 ? 0 : k.read_string(addr, Compositor::kMaxTitle, out);
}

// Copies the NUL-terminated text at addr into buf (kMaxText + 1 bytes),
// one page at a time so that a text ending just before an unmapped page
// is read whole; its length, -EFAULT or -EINVAL when it is too long.
int32_t read_text(const GuestMemory& memory, uint32_t addr, char* buf) {
  uint32_t len = 0;
  uint64_t at = addr;
  while (len <= kMaxText) {
    uint32_t to_page_end = layout::kPageSize - static_cast<uint32_t>(at % layout::kPageSize);
    uint32_t chunk = std::min<uint32_t>(to_page_end, kMaxText + 1 - len);
    auto view = at < 0x100000000ull ? memory.view(static_cast<uint32_t>(at), chunk) : std::nullopt;
    if (!view) return -EFAULT;
    const void* nul = std::memchr(view->data(), 0, chunk);
    size_t n = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - view->data()) : chunk;
    std::memcpy(buf + len, view->data(), n);
    len += static_cast<uint32_t>(n);
    if (nul) return static_cast<int32_t>(len);
    at += chunk;
  }
  return -EINVAL;
}

int32_t gui_create(Kernel& k, void* ctx, const TrapRegisters& r) {
  std::string title, subtitle;
  if (int32_t e = read_title(k, r.ebx, &title)) return e;
  if (int32_t e = read_title(k, r.ecx, &subtitle)) return e;
  return compositor(ctx).create(title, subtitle);
}

int32_t gui_attach(Kernel& k, void* ctx, const TrapRegisters& r) {
  std::string title, subtitle;
  if (int32_t e = read_title(k, r.ebx, &title)) return e;
  if (int32_t e = read_title(k, r.ecx, &subtitle)) return e;
  return compositor(ctx).attach(title, subtitle);
}

int32_t gui_set_title(Kernel& k, void* ctx, const TrapRegisters& r) {
  Window* w = window_of(ctx, r.ebx);
  if (!w) return -EBADF;
  std::string title;
  if (int32_t e = read_title(k, r.ecx, &title)) return e;
  compositor(ctx).set_title(*w, title);
  return 0;
}

// gui_begin and gui_present take the handle alone; ecx and edx mean nothing.
int32_t gui_begin(Kernel&, void* ctx, const TrapRegisters& r) {
  Window* w = window_of(ctx, r.ebx);
  if (!w) return -EBADF;
  compositor(ctx).begin(*w);
  return 0;
}

int32_t gui_present(Kernel&, void* ctx, const TrapRegisters& r) {
  Window* w = window_of(ctx, r.ebx);
  if (!w) return -EBADF;
  compositor(ctx).present(*w);
  return 0;
}

int32_t gui_clear(Kernel& k, void* ctx, const TrapRegisters& r) {
  Window* w = window_of(ctx, r.ebx);
  if (!w) return -EBADF;
  ColorRecord c;
  if (!k.memory().read_value(r.ecx, &c)) return -EFAULT;
  w->canvas_to_repaint().clear(c.pixel());
  return 0;
}

int32_t gui_fill_rect(Kernel& k, void* ctx, const TrapRegisters& r) {
  Window* w = window_of(ctx, r.ebx);
  if (!w) return -EBADF;
  RectRecord rect;
  if (!k.memory().read_value(r.ecx, &rect)) return -EFAULT;
  w->canvas().fill_rect(rect.x, rect.y, rect.w, rect.h, rect.color.pixel());
  return 0;
}

int32_t gui_outline_rect(Kernel& k, void* ctx, const TrapRegisters& r) {
  Window* w = window_of(ctx, r.ebx);
  if (!w) return -EBADF;
  RectRecord rect;
  if (!k.memory().read_value(r.ecx, &rect)) return -EFAULT;
  w->canvas().outline_rect(rect.x, rect.y, rect.w, rect.h, rect.color.pixel());
  return 0;
}

int32_t gui_draw_text(Kernel& k, void* ctx, const TrapRegisters& r) {
  Window* w = window_of(ctx, r.ebx);
  if (!w) return -EBADF;
  TextRecord t;
  if (!k.memory().read_value(r.ecx, &t)) return -EFAULT;
  char text[kMaxText + 1];
  int32_t len = read_text(k.memory(), t.text, text);
  if (len < 0) return len;
  Font::get().draw(w->canvas(), t.x, t.y, std::string_view(text, static_cast<size_t>(len)),
                   t.color.pixel());
  return 0;
}

int32_t gui_get_content_size(Kernel& k, void* ctx, const TrapRegisters& r) {
  Window* w = window_of(ctx, r.ebx);
  if (!w) return -EBADF;
  SizeRecord size{w->want_width(), w->want_height()};
  return k.memory().write_value(r.ecx, size) ? 0 : -EFAULT;
}

int32_t gui_set_continuous_redraw(Kernel&, void* ctx, const TrapRegisters& r) {
  Window* w = window_of(ctx, r.ebx);
  if (!w) return -EBADF;
  w->continuous_redraw = r.ecx != 0;
  return 0;
}

// Hands over the window's next event, writing at most edx (and at most 20)
// bytes of the record: 1 when one was delivered, 0 when there is none. An
// event that cannot be written stays queued.
int32_t deliver_event(Kernel& k, Compositor& c, Window& w, const TrapRegisters& r) {
  if (r.edx == 0) return -EINVAL;
  if (!k.memory().accessible(r.ecx, std::min(r.edx, kEventRecordSize), kProtWrite)) return -EFAULT;
  const GuiEvent* event = c.next_event(w);
  if (!event) return 0;
  k.memory().write(r.ecx, event, std::min(r.edx, kEventRecordSize));
  c.pop_event(w);
  return 1;
}

int32_t gui_poll_event(Kernel& k, void* ctx, const TrapRegisters& r) {
  Window* w = window_of(ctx, r.ebx);
  if (!w) return -EBADF;
  return deliver_event(k, compositor(ctx), *w, r);
}

// Waits until an event comes, the window closes or kivhost is asked to
// stop (-EINTR). Without a display no event can come: -EAGAIN.
int32_t gui_wait_event(Kernel& k, void* ctx, const TrapRegisters& r) {
  Compositor& c = compositor(ctx);
  Window* w = c.window(static_cast<int32_t>(r.ebx));
  if (!w) return -EBADF;
  for (;;) {
    int32_t result = deliver_event(k, c, *w, r);
    if (result != 0 || c.end_requested()) return result;
    if (!c.has_input()) return -EAGAIN;
    if (k.interrupter().triggered()) return -EINTR;
    c.wait_input(kWaitSliceMs);
  }
}

int32_t gui_warp_mouse(Kernel&, void* ctx, const TrapRegisters& r) {
  Window* w = window_of(ctx, r.ebx);
  if (!w) return -EBADF;
  compositor(ctx).warp_mouse(*w, static_cast<int32_t>(r.ecx), static_cast<int32_t>(r.edx));
  return 0;
}

int32_t gui_set_cursor_visible(Kernel&, void* ctx, const TrapRegisters& r) {
  if (!window_of(ctx, r.ebx)) return -EBADF;
  compositor(ctx).set_cursor_visible(r.ecx != 0);
  return 0;
}

// The calls that count frames or take in display input end the program
// when the compositor asks for it: the frame limit was reached, or the
// user closed the window.
template <ServiceFn Fn>
int32_t ending(Kernel& k, void* ctx, const TrapRegisters& r) {
  int32_t result = Fn(k, ctx, r);
  if (compositor(ctx).end_requested()) k.machine().exit_program(0);
  return result;
}

struct GuiCall {
  uint32_t number;
  const char* name;
  ServiceFn fn;
  const char* trace;
};

constexpr GuiCall kGuiCalls[] = {
    {KIV_CALL_GUI_CREATE, "gui_create", gui_create, "ss"},
    {KIV_CALL_GUI_SET_TITLE, "gui_set_title", gui_set_title, "ds"},
    {KIV_CALL_GUI_BEGIN, "gui_begin", gui_begin, "d"},
    {KIV_CALL_GUI_CLEAR, "gui_clear", gui_clear, "dc"},
    {KIV_CALL_GUI_FILL_RECT, "gui_fill_rect", gui_fill_rect, "dr"},
    {KIV_CALL_GUI_DRAW_TEXT, "gui_draw_text", gui_draw_text, "dt"},
    {KIV_CALL_GUI_PRESENT, "gui_present", ending<gui_present>, "d"},
    {KIV_CALL_GUI_POLL_EVENT, "gui_poll_event", ending<gui_poll_event>, "deu"},
    {KIV_CALL_GUI_WAIT_EVENT, "gui_wait_event", ending<gui_wait_event>, "deu"},
    {KIV_CALL_GUI_ATTACH, "gui_attach", gui_attach, "ss"},
    {KIV_CALL_GUI_GET_CONTENT_SIZE, "gui_get_content_size", gui_get_content_size, "dz"},
    {KIV_CALL_GUI_SET_CONTINUOUS_REDRAW, "gui_set_continuous_redraw", gui_set_continuous_redraw,
     "dd"},
    {KIV_CALL_GUI_OUTLINE_RECT, "gui_outline_rect", gui_outline_rect, "dr"},
    {KIV_CALL_GUI_WARP_MOUSE, "gui_warp_mouse", gui_warp_mouse, "ddd"},
    {KIV_CALL_GUI_SET_CURSOR_VISIBLE, "gui_set_cursor_visible", gui_set_cursor_visible, "dd"},
};

}  // namespace

void install_gui_services(Kernel& kernel, Compositor& compositor) {
  for (const GuiCall& call : kGuiCalls)
    kernel.install(call.number, {call.name, call.fn, &compositor, call.trace});
}

}  // namespace kiv
