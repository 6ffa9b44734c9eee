#pragma once

#include <string>

namespace brenvik::term {

// A key press in text form: the character typed ("q", "1", "Q", "é"),
// "ctrl+<letter>" for control bytes ("ctrl+c"), "alt+<key>" for an
// ESC-prefixed key ("alt+1"), or a named key ("up", "down", "left", "right",
// "home", "end", "pgup", "pgdown", "insert", "delete", "f1".."f12",
// "enter", "tab", "backspace", "esc", "space" is " ").
struct KeyMsg {
  std::string key;
  bool operator==(const KeyMsg&) const = default;
};

enum class MouseButton { kNone, kLeft, kMiddle, kRight, kWheelUp, kWheelDown, kOther };
enum class MouseAction { kPress, kRelease, kMotion };

// A mouse report (SGR encoding); x and y count from 1.
struct MouseMsg {
  int x = 0;
  int y = 0;
  MouseButton button = MouseButton::kNone;
  MouseAction action = MouseAction::kPress;
  bool operator==(const MouseMsg&) const = default;
};

// The terminal's size in cells, sent at start and after every SIGWINCH.
struct WindowSizeMsg {
  int width = 0;
  int height = 0;
  bool operator==(const WindowSizeMsg&) const = default;
};

}  // namespace brenvik::term
