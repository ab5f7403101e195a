// Two displays showing the same windows: the local one (a desktop window,
// or nothing when headless) and a second one beside it (remote viewers).
#pragma once

#include <memory>

#include "gui/display.h"

namespace kiv {

// The local display's window ids are the ones the compositor sees; input
// from either display reaches the program.
std::unique_ptr<Display> make_mirrored_display(std::unique_ptr<Display> local,
                                               std::unique_ptr<Display> mirror);

}  // namespace kiv
