// The compositor's kernel calls through the real kernel, reached by the
// program's own wrappers: bad handles, bad and short records, unreadable
// or endless texts and unwritable results give negative results and leave
// the window untouched; kivhost never faults.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "guest.h"
#include "gui/compositor.h"
#include "gui/gui_services.h"
#include "kernel.h"
#include "kiv/calls.h"

namespace kivtest {
namespace {

using kiv::Compositor;
using kiv::GuiEvent;

// memcpy copies the words in host order. On a little-endian host the color bytes are 11 22 33 00,
// which the canvas shows as xrgb(0x11, 0x22, 0x33).
std::vector<uint8_t> rect_record(int32_t x, int32_t y, int32_t w, int32_t h) {
  int32_t words[5] = {x, y, w, h, 0x00332211};
  std::vector<uint8_t> bytes(20);
  std::memcpy(bytes.data(), words, 20);
  return bytes;
}

class GuiServices : public ::testing::Test {
 protected:
  // The members are built in declaration order, and kernel_ needs guest_'s machine, so guest_ must
  // stay declared first. The services are installed before gui_create so that the call reaches
  // this compositor.
  explicit GuiServices(kiv::CompositorSettings settings = {})
      : guest_(kKivtestPath),
        kernel_(guest_.machine(), {}),
        compositor_(kiv::make_headless_display(), std::move(settings)) {
    kiv::install_gui_services(kernel_, compositor_);
    handle_ = guest_.call_int("gui_create", {guest_.str("title"), guest_.str("subtitle")});
  }

  int32_t call(const char* function, std::initializer_list<uint32_t> args) {
    return guest_.call_int(function, args);
  }
  // Skips the program's wrappers so the registers can carry any value. The three remaining
  // registers are 0.
  int32_t dispatch(uint32_t number, uint32_t ebx, uint32_t ecx, uint32_t edx) {
    return kernel_.dispatch({number, ebx, ecx, edx, 0, 0, 0});
  }
  bool canvas_untouched() {
    const kiv::Framebuffer& fb = compositor_.window(handle_)->canvas();
    for (int y = 0; y < fb.height(); ++y)
      for (int x = 0; x < fb.width(); ++x)
        if (fb.at(x, y) != 0) return false;
    return true;
  }

  Guest guest_;
  kiv::Kernel kernel_;
  Compositor compositor_;
  int32_t handle_ = -1;
};

TEST_F(GuiServices, BadAddressesAndHandlesGiveErrorsAndDrawNothing) {
  ASSERT_EQ(handle_, 0);
  const uint32_t h = static_cast<uint32_t>(handle_);
  const uint32_t unmapped = 0x10;
  // main lies in code, so writing a result there must fail even though reading it works.
  const uint32_t read_only = guest_.symbol("main");
  // at_edge places its bytes just before an unmapped page, so a 20-byte read of this record
  // crosses into it after 19 bytes.
  const uint32_t short_rect = guest_.at_edge(std::string(19, '\0'));  // 20-byte record, 19 mapped
  const uint32_t short_color = guest_.at_edge("abc");
  const uint32_t good_rect = guest_.bytes(rect_record(0, 0, 5, 5));
  auto text_record = [&](uint32_t text) {
    int32_t words[4] = {0, 0, 0x00ffffff, static_cast<int32_t>(text)};
    return guest_.bytes({reinterpret_cast<uint8_t*>(words), 16});
  };
  const uint32_t unterminated = guest_.at_edge("abc");  // the page after it is unmapped
  const uint32_t too_long = guest_.str(std::string(4096, 'a'));
  struct Case {
    const char* function;
    std::vector<uint32_t> args;
    int32_t result;
  };
  // Handles 1, -1, 0x7fffffff, INT32_MIN and 7 name no window, since only handle 0 exists. A
  // 4096-byte text gives -EINVAL and a 256-byte title gives -ENAMETOOLONG.
  const Case cases[] = {
      {"gui_clear", {h, 0}, -EFAULT},
      {"gui_clear", {h, short_color}, -EFAULT},
      {"gui_fill_rect", {h, unmapped}, -EFAULT},
      {"gui_fill_rect", {h, short_rect}, -EFAULT},
      {"gui_outline_rect", {h, short_rect}, -EFAULT},
      {"gui_draw_text", {h, 0}, -EFAULT},
      {"gui_draw_text", {h, text_record(0)}, -EFAULT},
      {"gui_draw_text", {h, text_record(unterminated)}, -EFAULT},
      {"gui_draw_text", {h, text_record(too_long)}, -EINVAL},
      {"gui_get_content_size", {h, 0}, -EFAULT},
      {"gui_get_content_size", {h, read_only}, -EFAULT},
      {"gui_poll_event", {h, read_only}, -EFAULT},
      {"gui_wait_event", {h, unmapped}, -EFAULT},
      {"gui_set_title", {h, unmapped}, -EFAULT},
      {"gui_create", {unmapped, 0}, -EFAULT},
      {"gui_attach", {guest_.str("t"), unterminated}, -EFAULT},
      {"gui_create", {guest_.str(std::string(256, 't')), 0}, -ENAMETOOLONG},
      {"gui_fill_rect", {1, good_rect}, -EBADF},
      {"gui_fill_rect", {static_cast<uint32_t>(-1), good_rect}, -EBADF},
      {"gui_begin", {0x7fffffff}, -EBADF},
      {"gui_present", {static_cast<uint32_t>(INT32_MIN)}, -EBADF},
      {"gui_set_continuous_redraw", {7, 1}, -EBADF},
      {"gui_poll_event", {1, guest_.alloc(20)}, -EBADF},
  };
  for (const Case& c : cases) {
    // The case's index, from pointer arithmetic, tells apart repeated function names.
    SCOPED_TRACE(c.function + std::string(" case ") + std::to_string(&c - cases));
    CallOutcome out = guest_.call_raw(guest_.symbol(c.function), c.args);
    // Anything but kReturned means the guest faulted instead of getting a result.
    ASSERT_EQ(out.reason, kiv::StopReason::kReturned) << guest_.fault_report();
    EXPECT_EQ(static_cast<int32_t>(out.regs.eax), c.result);
  }
  // After every rejected call, the canvas is still all zero, nothing was presented and no second
  // window was made.
  EXPECT_TRUE(canvas_untouched());
  EXPECT_EQ(compositor_.frames_presented(), 0u);
  EXPECT_EQ(compositor_.window(1), nullptr);  // the failed creations opened nothing
}

TEST_F(GuiServices, DrawingCallsReachTheCanvasAndTheSizeIsReported) {
  const uint32_t h = static_cast<uint32_t>(handle_);
  EXPECT_EQ(call("gui_begin", {h}), 0);
  // This fill is clipped to the corner pixel (639, 359). The next one has width -1 and must draw
  // nothing.
  EXPECT_EQ(call("gui_fill_rect", {h, guest_.bytes(rect_record(630, 350, 50, 50))}), 0);
  EXPECT_EQ(call("gui_fill_rect", {h, guest_.bytes(rect_record(INT32_MIN, 0, -1, 9))}), 0);
  const kiv::Framebuffer& fb = compositor_.window(handle_)->canvas();
  EXPECT_EQ(fb.at(639, 359), kiv::xrgb(0x11, 0x22, 0x33));
  EXPECT_EQ(fb.at(629, 359), 0u);
  // Filled with 0xff first, so the 640 and 360 read back must have been written by the call.
  uint32_t size = guest_.alloc(8, 0xff);
  EXPECT_EQ(call("gui_get_content_size", {h, size}), 0);
  EXPECT_EQ(guest_.read_u32(size), 640u);
  EXPECT_EQ(guest_.read_u32(size + 4), 360u);
  EXPECT_EQ(call("gui_set_continuous_redraw", {h, 1}), 0);
  EXPECT_EQ(call("gui_set_continuous_redraw", {h, 0}), 0);
  // One-argument calls: whatever ecx and edx hold means nothing.
  EXPECT_EQ(dispatch(KIV_CALL_GUI_BEGIN, h, 0xdeadbeef, 0xffffffff), 0);
  EXPECT_EQ(dispatch(KIV_CALL_GUI_PRESENT, h, 0xdeadbeef, 0xffffffff), 0);
  EXPECT_EQ(compositor_.frames_presented(), 1u);
  // presented() holds the canvas as of the present, corner pixel included.
  EXPECT_EQ(compositor_.window(handle_)->presented().at(639, 359), kiv::xrgb(0x11, 0x22, 0x33));
}

class GuiServicesWithInput : public GuiServices {
 protected:
  GuiServicesWithInput()
      : GuiServices(
            {640, 360, 0, {{0, GuiEvent::mouse(-7, 8, 1)}, {0, GuiEvent::key('q')}}, {}, ""}) {}
};

TEST_F(GuiServicesWithInput, PollWritesAtMostTheGivenSizeAndKeepsUndeliveredEvents) {
  const uint32_t h = static_cast<uint32_t>(handle_);
  // 24 bytes filled with 0xaa, so any byte past what a poll writes stays visible.
  uint32_t record = guest_.alloc(24, 0xaa);
  // No room at all, or nowhere to write: the event stays queued.
  EXPECT_EQ(dispatch(KIV_CALL_GUI_POLL_EVENT, h, record, 0), -EINVAL);
  EXPECT_EQ(dispatch(KIV_CALL_GUI_POLL_EVENT, h, 0x10, 20), -EFAULT);
  // Room for 8 bytes: type and x only.
  EXPECT_EQ(dispatch(KIV_CALL_GUI_POLL_EVENT, h, record, 8), 1);
  EXPECT_EQ(guest_.read_u32(record), 2u);
  EXPECT_EQ(static_cast<int32_t>(guest_.read_u32(record + 4)), -7);
  EXPECT_EQ(guest_.read_u32(record + 8), 0xaaaaaaaau);
  // A larger size writes the 20 bytes of the record and no more.
  EXPECT_EQ(dispatch(KIV_CALL_GUI_POLL_EVENT, h, record, 1000), 1);
  // Key type 1, code 'q', zeros to 20 bytes, then the four untouched 0xaa bytes.
  EXPECT_EQ(guest_.read(record, 24),
            (std::vector<uint8_t>{1, 0, 0, 0, 'q', 0, 0, 0, 0,    0,    0,    0,
                                  0, 0, 0, 0, 0,   0, 0, 0, 0xaa, 0xaa, 0xaa, 0xaa}));
  // Empty: 0 at once; waiting without a display cannot end.
  EXPECT_EQ(call("gui_poll_event", {h, record}), 0);
  // The headless display brings no input, so waiting on an empty queue ends with -EAGAIN at once.
  EXPECT_EQ(call("gui_wait_event", {h, record}), -EAGAIN);
}

}  // namespace
}  // namespace kivtest
