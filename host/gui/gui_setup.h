// Builds the compositor that a run's options ask for.
#pragma once

#include <memory>

#include "gui/compositor.h"
#include "gui/gui_options.h"

namespace kiv {

// Whether a desktop session is reachable (DISPLAY or WAYLAND_DISPLAY set).
bool desktop_available();

// A compositor on an SDL display, or a headless one under --headless or
// without a desktop; with --vnc, remote viewers besides. Throws
// EventScriptError for a bad events file, std::runtime_error for a bad
// password file or a port that cannot be had.
std::unique_ptr<Compositor> make_compositor(const GuiOptions& options);

}  // namespace kiv
