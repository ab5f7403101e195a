// The compositor's kernel calls (gui_create, gui_fill_rect, gui_present,
// ...), served by a Compositor.
#pragma once

namespace kiv {

class Compositor;
class Kernel;

// Installs the calls that the compositor serves over the kernel's table;
// the compositor must outlive the kernel's use of them.
void install_gui_services(Kernel& kernel, Compositor& compositor);

}  // namespace kiv
