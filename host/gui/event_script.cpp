/*
 * Turns event-script text into ScriptedEvent records. The text is cut into lines and each line
 * into words, after any '#' comment is dropped. A LineParser made for each line, with its number,
 * converts the words or throws EventScriptError naming the file and line. Blank lines yield no
 * event. The result is stably sorted by frame, so events of one frame keep their written order.
 */
#include "gui/event_script.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>

namespace kiv {

namespace {

std::vector<std::string_view> split_words(std::string_view line) {
  // find() gives npos when there is no '#', and substr then keeps the whole line.
  line = line.substr(0, line.find('#'));
  std::vector<std::string_view> words;
  size_t at = 0;
  while (true) {
    at = line.find_first_not_of(" \t\r\f\v", at);
    if (at == std::string_view::npos) break;
    size_t end = std::min(line.find_first_of(" \t\r\f\v", at), line.size());
    words.push_back(line.substr(at, end - at));
    at = end;
  }
  return words;
}

// A decimal or 0x-hexadecimal number with an optional '-', or nothing
// when the word is not one; values beyond 64 bits saturate.
std::optional<int64_t> parse_integer(std::string_view word) {
  // A lone '-' leaves an empty word and yields nothing; "0x" is taken as a prefix only when more
  // follows, so the word "0x" itself fails on 'x'.
  bool negative = !word.empty() && word[0] == '-';
  if (negative) word.remove_prefix(1);
  int base = 10;
  if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) {
    base = 16;
    word.remove_prefix(2);
  }
  if (word.empty()) return std::nullopt;
  int64_t value = 0;
  for (char ch : word) {
    int digit;
    if (ch >= '0' && ch <= '9') {
      digit = ch - '0';
    } else if (base == 16 && ch >= 'a' && ch <= 'f') {
      digit = ch - 'a' + 10;
    } else if (base == 16 && ch >= 'A' && ch <= 'F') {
      digit = ch - 'A' + 10;
    } else {
      return std::nullopt;
    }
    // Once the next step would pass INT64_MAX the value sticks there, so number() rejects it as
    // out of range; with a leading '-' it becomes -INT64_MAX.
    value = value > (INT64_MAX - digit) / base ? INT64_MAX : value * base + digit;
  }
  return negative ? -value : value;
}

class LineParser {
 public:
  // Holds a reference to the caller's name, so a parser must not outlive it; parse_event_script
  // makes one per line as a temporary.
  LineParser(const std::string& name, size_t line) : name_(name), line_(line) {}

  [[noreturn]] void fail(const std::string& what) const {
    throw EventScriptError(name_ + ":" + std::to_string(line_) + ": " + what);
  }

  int64_t number(std::string_view word, const char* what, int64_t min, int64_t max) const {
    std::optional<int64_t> v = parse_integer(word);
    if (!v) fail(std::string(what) + " '" + std::string(word) + "' is not a number");
    if (*v < min || *v > max)
      fail(std::string(what) + " " + std::string(word) + " is out of range (" +
           std::to_string(min) + " to " + std::to_string(max) + ")");
    return *v;
  }

  ScriptedEvent event(const std::vector<std::string_view>& w) const {
    ScriptedEvent e;
    e.frame = static_cast<uint32_t>(number(w[0], "frame", 0, UINT32_MAX));
    if (w.size() < 2) fail("expected 'key' or 'mouse' after the frame number");
    if (w[1] == "key") {
      if (w.size() != 3)
        fail("a key event takes one value, CODE; found " + std::to_string(w.size() - 2));
      // Codes up to 0xffffffff are accepted and kept as the int32 with the same 32 bits, so a code
      // above 0x7fffffff is stored as a negative number.
      e.event = GuiEvent::key(static_cast<int32_t>(number(w[2], "key code", 0, UINT32_MAX)));
    } else if (w[1] == "mouse") {
      if (w.size() != 5)
        fail("a mouse event takes three values, X Y BUTTONS; found " +
             std::to_string(w.size() - 2));
      int64_t x = number(w[2], "mouse x", INT32_MIN, INT32_MAX);
      int64_t y = number(w[3], "mouse y", INT32_MIN, INT32_MAX);
      int64_t buttons = number(w[4], "buttons", 0, UINT32_MAX);
      e.event = GuiEvent::mouse(static_cast<int32_t>(x), static_cast<int32_t>(y),
                                static_cast<uint32_t>(buttons));
    } else {
      fail("unknown event kind '" + std::string(w[1]) + "' (expected 'key' or 'mouse')");
    }
    return e;
  }

 private:
  const std::string& name_;
  size_t line_;
};

}  // namespace

std::vector<ScriptedEvent> parse_event_script(std::string_view text, const std::string& name) {
  std::vector<ScriptedEvent> events;
  size_t line_number = 0;
  while (!text.empty()) {
    // A last line without a newline runs to the end of the text, and the min() below keeps
    // remove_prefix within the text; a final newline leaves no extra empty line.
    size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    ++line_number;
    std::vector<std::string_view> words = split_words(line);
    if (!words.empty()) events.push_back(LineParser(name, line_number).event(words));
  }
  std::stable_sort(
      events.begin(), events.end(),
      [](const ScriptedEvent& a, const ScriptedEvent& b) { return a.frame < b.frame; });
  return events;
}

std::vector<ScriptedEvent> load_event_script(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw EventScriptError("cannot read events file " + path + ": " + std::strerror(errno));
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) throw EventScriptError("cannot read events file " + path);
  return parse_event_script(text, path);
}

}  // namespace kiv
