// Remote viewers of the program's window over the remote framebuffer
// protocol, through libvncserver; its port also takes WebSocket
// connections, so a browser's VNC client (noVNC) connects directly.
#pragma once

#include <cstdint>
#include <memory>

#include "gui/display.h"
#include "gui/vnc_options.h"
#include "gui/vnc_password.h"

namespace kiv {

// Listens at once, so that a port that cannot be had stops kivhost before
// the program starts, and says where on standard error (with a warning
// when viewers from other machines may connect without a password). The
// first window the program opens is the one served; frames start black
// at width x height. `port`, when given, receives the port listened on.
// Throws std::runtime_error when it cannot listen.
std::unique_ptr<Display> make_vnc_display(const VncOptions& options, VncPassword password,
                                          int width, int height, uint16_t* port = nullptr);

}  // namespace kiv
