/*
 * Turns the run's options into a compositor: the events script, frame limit and screenshot
 * requests go into its settings, and a display is chosen. Under --headless, or with neither
 * DISPLAY nor WAYLAND_DISPLAY set, the display is headless; otherwise it is SDL. With VNC enabled,
 * that display is then wrapped so remote viewers see the same windows.
 */
#include "gui/gui_setup.h"

#include <cstdlib>

#include "gui/mirrored_display.h"
#include "gui/vnc_display.h"

namespace kiv {

namespace {

// Counts a variable as set only when it exists and is non-empty, so DISPLAY= with no value counts
// as no desktop.
bool set(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

}  // namespace

bool desktop_available() {
  return set("DISPLAY") || set("WAYLAND_DISPLAY");
}

std::unique_ptr<Compositor> make_compositor(const GuiOptions& options) {
  CompositorSettings settings;
  if (!options.events_file.empty()) settings.script = load_event_script(options.events_file);
  settings.frame_limit = options.frames;
  settings.shots = options.screenshots_at;
  settings.final_shot = options.screenshot;
  // Headless runs never initialise SDL's video: left to itself it would
  // probe for a driver and complain where there is no display.
  std::unique_ptr<Display> display = options.headless || !desktop_available()
                                         ? make_headless_display()
                                         : make_sdl_display(options.scale);
  if (options.vnc.enabled) {
    VncPassword password;
    if (!options.vnc.password_file.empty()) password = VncPassword::read(options.vnc.password_file);
    // The local display keeps the window ids the compositor sees. The VNC display becomes the
    // mirror and is sized from the settings' width and height; without a password file its
    // password stays default-constructed.
    display = make_mirrored_display(
        std::move(display),
        make_vnc_display(options.vnc, std::move(password), settings.width, settings.height));
  }
  return std::make_unique<Compositor>(std::move(display), std::move(settings));
}

}  // namespace kiv
