// Scripted input for the compositor (kivhost --events FILE): one event per
// line, delivered to the program's first window during a given frame.
//
//   FRAME key CODE
//   FRAME mouse X Y BUTTONS
//
// FRAME counts presented frames from 0; CODE and BUTTONS are 0 to
// 0xffffffff, X and Y signed 32-bit; numbers are decimal or 0x hex. '#'
// starts a comment; blank lines are allowed.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "gui/event_queue.h"

namespace kiv {

struct ScriptedEvent {
  uint32_t frame = 0;
  GuiEvent event;
  bool operator==(const ScriptedEvent&) const = default;
};

// A malformed line: the message names the file, the line and the fault.
class EventScriptError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The events of `text` (named `name` in messages), ordered by frame and
// otherwise as written. Throws EventScriptError.
std::vector<ScriptedEvent> parse_event_script(std::string_view text, const std::string& name);
// The same for the file at `path`; also throws when it cannot be read.
std::vector<ScriptedEvent> load_event_script(const std::string& path);

}  // namespace kiv
