// The scripted-input file of kivhost --events: what valid lines give, and
// that every malformed line is refused with its file, line and fault.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/event_script.h"
#include "gui_test_support.h"

namespace kivtest {
namespace {

using kiv::EventScriptError;
using kiv::GuiEvent;
using kiv::ScriptedEvent;

TEST(GuiEventScript, ParsesEventsCommentsAndNumberFormsInFrameOrder) {
  // Covers whole-line and trailing comments, blank lines, CRLF endings, leading spaces and tabs,
  // 0x prefixes on frames and values, and a last line without a break.
  const std::string text =
      "# scripted input\n"
      "\n"
      "3 key 113\n"
      "0 mouse 10 20 1   # press\r\n"
      "  \t0 key 0x1B\n"
      "0x2 mouse -5 0x7fffffff 0xffffffff\n"
      "0 key 4294967295\n"
      "1 mouse -2147483648 0 0";  // no final line break
  // Results are ordered by frame, keeping file order within a frame; key 4294967295 comes back as
  // key(-1) and buttons 0xffffffff as 0xffffffffu.
  std::vector<ScriptedEvent> expected = {
      {0, GuiEvent::mouse(10, 20, 1)},
      {0, GuiEvent::key(0x1b)},
      {0, GuiEvent::key(-1)},
      {1, GuiEvent::mouse(INT32_MIN, 0, 0)},
      {2, GuiEvent::mouse(-5, INT32_MAX, 0xffffffffu)},
      {3, GuiEvent::key(113)},
  };
  EXPECT_EQ(kiv::parse_event_script(text, "events.txt"), expected);
  // Only comments and whitespace give an empty list, not an error.
  EXPECT_TRUE(kiv::parse_event_script("# nothing\n\n   \n", "events.txt").empty());
}

struct BadLine {
  std::string text;
  int line;
  std::string message;  // what follows "events.txt:LINE: "
};

TEST(GuiEventScript, RefusesMalformedLinesNamingFileAndLine) {
  // Frames, key codes and buttons take 0 to 4294967295, and mouse x and y take the signed 32-bit
  // range; a minus sign is refused in the unsigned fields even where the value would wrap. Kinds
  // match case-sensitively, and a comment right after the frame counts as a missing kind. A token
  // that is not a number is quoted, while an out-of-range one is echoed as written, hex included.
  const BadLine cases[] = {
      {"x key 1", 1, "frame 'x' is not a number"},
      {"0 key 1\n\n-1 key 1", 3, "frame -1 is out of range (0 to 4294967295)"},
      {"4294967296 key 1", 1, "frame 4294967296 is out of range (0 to 4294967295)"},
      {"0 key 1\n7", 2, "expected 'key' or 'mouse' after the frame number"},
      {"7   # only a frame", 1, "expected 'key' or 'mouse' after the frame number"},
      {"1 press 3", 1, "unknown event kind 'press' (expected 'key' or 'mouse')"},
      {"1 KEY 3", 1, "unknown event kind 'KEY' (expected 'key' or 'mouse')"},
      {"1 key", 1, "a key event takes one value, CODE; found 0"},
      {"1 key 1 2", 1, "a key event takes one value, CODE; found 2"},
      {"1 mouse 1 2", 1, "a mouse event takes three values, X Y BUTTONS; found 2"},
      {"1 mouse 1 2 3 4", 1, "a mouse event takes three values, X Y BUTTONS; found 4"},
      {"1 key 0x", 1, "key code '0x' is not a number"},
      {"1 key 12abc", 1, "key code '12abc' is not a number"},
      {"1 key 1.5", 1, "key code '1.5' is not a number"},
      {"1 key -1", 1, "key code -1 is out of range (0 to 4294967295)"},
      {"1 key 0x100000000", 1, "key code 0x100000000 is out of range (0 to 4294967295)"},
      {"1 key 99999999999999999999999", 1,
       "key code 99999999999999999999999 is out of range (0 to 4294967295)"},
      {"1 mouse 2147483648 0 0", 1,
       "mouse x 2147483648 is out of range (-2147483648 to 2147483647)"},
      {"1 mouse 0 -2147483649 0", 1,
       "mouse y -2147483649 is out of range (-2147483648 to 2147483647)"},
      {"1 mouse 0 0 -1", 1, "buttons -1 is out of range (0 to 4294967295)"},
      {"1 mouse 0 y 0", 1, "mouse y 'y' is not a number"},
  };
  for (const BadLine& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      kiv::parse_event_script(c.text, "events.txt");
      ADD_FAILURE() << "accepted";
    } catch (const EventScriptError& e) {
      // Exact match: the whole message is fixed, not just a phrase.
      EXPECT_EQ(e.what(), "events.txt:" + std::to_string(c.line) + ": " + c.message);
    }
  }
}

TEST(GuiEventScript, LoadsFilesAndNamesOneThatCannotBeRead) {
  TempDir dir;
  std::string path = dir.write("events.txt", "0 key 65\n1 mouse 1 2 3\nbad\n");
  try {
    kiv::load_event_script(path);
    ADD_FAILURE() << "accepted";
  } catch (const EventScriptError& e) {
    EXPECT_EQ(std::string(e.what()), path + ":3: frame 'bad' is not a number");
  }
  dir.write("good.txt", "0 key 65\n");
  EXPECT_EQ(kiv::load_event_script(dir.file("good.txt")).size(), 1u);
  try {
    kiv::load_event_script(dir.file("missing.txt"));
    ADD_FAILURE() << "accepted";
  } catch (const EventScriptError& e) {
    // An unreadable file is reported with the system's error text after the path and no line
    // number.
    EXPECT_EQ(std::string(e.what()),
              "cannot read events file " + dir.file("missing.txt") + ": No such file or directory");
  }
}

}  // namespace
}  // namespace kivtest
