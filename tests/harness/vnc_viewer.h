// A remote viewer for tests, through libvncclient: connects to a server of
// kivhost's on this machine, keeps its own copy of the served pixels up to
// date and sends pointer and key events, as a desktop VNC viewer does.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "png_image.h"

struct _rfbClient;

namespace kivtest {

class VncViewer {
 public:
  // Far above what any machine needs: only turns a hang into a failure.
  static constexpr std::chrono::seconds kPatience{60};

  // Connects to 127.0.0.1:port with the password (if the server asks for
  // one) and asks for lossless pictures; connected() tells whether it
  // worked.
  explicit VncViewer(int port, const std::string& password = "");
  ~VncViewer();
  VncViewer(const VncViewer&) = delete;
  VncViewer& operator=(const VncViewer&) = delete;

  bool connected() const { return client_ != nullptr; }
  // Takes in the server's messages until `done` holds for the picture seen
  // (checked first, then after each message), the connection ends or the
  // time runs out; whether `done` held.
  bool wait_until(const std::function<bool(const Image&)>& done,
                  std::chrono::seconds limit = kPatience);
  // The picture as this viewer has it now.
  Image view() const;
  std::string desktop_name() const;
  // How many pixels the server's updates have brought since the count was
  // last reset.
  uint64_t updated_pixels() const { return updated_pixels_; }
  void reset_updated_pixels() { updated_pixels_ = 0; }
  // Pointer at (x, y) with the protocol's buttons (bit 0 left).
  void pointer(int x, int y, int buttons);
  // A key pressed and released, by keysym ('q', 0xff1b Escape, ...).
  void key(uint32_t keysym);

 private:
  static signed char allocate(_rfbClient* client);
  static char* give_password(_rfbClient* client);
  static void count_update(_rfbClient* client, int x, int y, int w, int h);

  _rfbClient* client_ = nullptr;
  std::string password_;
  std::vector<uint32_t> pixels_;
  uint64_t updated_pixels_ = 0;
};

}  // namespace kivtest
