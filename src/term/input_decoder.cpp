#include "term/input_decoder.h"

#include <charconv>
#include <optional>

#include "core/utf8.h"

namespace brenvik::term {
namespace {

// A CSI sequence longer than this is not one a terminal sends as input: it
// is dropped instead of buffered without end.
constexpr size_t kMaxSequence = 64;

// One decoding step: `used` bytes were consumed (0 = more input needed),
// yielding an event or nothing (a swallowed sequence).
struct Step {
  size_t used = 0;
  std::optional<InputEvent> event;
  bool overlong = false;  // the rest of this CSI sequence is to be skipped
};

Step key(size_t used, std::string name) { return {used, KeyMsg{std::move(name)}}; }

std::string controlName(unsigned char c) {
  switch (c) {
    case 0x00:
      return "ctrl+@";
    case 0x08:
      return "backspace";
    case 0x09:
      return "tab";
    case 0x0d:
      return "enter";
    case 0x1b:
      return "esc";
    case 0x1c:
      return "ctrl+\\";
    case 0x1d:
      return "ctrl+]";
    case 0x1e:
      return "ctrl+^";
    case 0x1f:
      return "ctrl+_";
    case 0x7f:
      return "backspace";
    default:
      return std::string("ctrl+") + static_cast<char>('a' + c - 1);
  }
}

// Numeric parameters of a CSI sequence ("1;5" -> {1, 5}); empty fields are 0.
std::vector<int> params(std::string_view text) {
  std::vector<int> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(';', start);
    if (end == std::string_view::npos) end = text.size();
    int value = 0;
    std::from_chars(text.data() + start, text.data() + end, value);
    out.push_back(value);
    start = end + 1;
  }
  return out;
}

// "alt+ctrl+shift+" for an xterm modifier parameter (1 + bit mask).
std::string modifiers(int param) {
  const int bits = param > 1 ? param - 1 : 0;
  std::string out;
  if (bits & 2) out += "alt+";
  if (bits & 4) out += "ctrl+";
  if (bits & 1) out += "shift+";
  return out;
}

std::optional<std::string> tildeKey(int code) {
  switch (code) {
    case 1:
    case 7:
      return "home";
    case 2:
      return "insert";
    case 3:
      return "delete";
    case 4:
    case 8:
      return "end";
    case 5:
      return "pgup";
    case 6:
      return "pgdown";
    case 11:
      return "f1";
    case 12:
      return "f2";
    case 13:
      return "f3";
    case 14:
      return "f4";
    case 15:
      return "f5";
    case 17:
      return "f6";
    case 18:
      return "f7";
    case 19:
      return "f8";
    case 20:
      return "f9";
    case 21:
      return "f10";
    case 23:
      return "f11";
    case 24:
      return "f12";
    default:
      return std::nullopt;
  }
}

// Keys named by the final byte of a CSI or SS3 sequence.
std::optional<std::string> finalKey(char final) {
  switch (final) {
    case 'A':
      return "up";
    case 'B':
      return "down";
    case 'C':
      return "right";
    case 'D':
      return "left";
    case 'H':
      return "home";
    case 'F':
      return "end";
    case 'P':
      return "f1";
    case 'Q':
      return "f2";
    case 'R':
      return "f3";
    case 'S':
      return "f4";
    default:
      return std::nullopt;
  }
}

// SGR mouse report: CSI < b ; x ; y M (press, motion) or m (release).
std::optional<InputEvent> sgrMouse(std::string_view body, char final) {
  const auto p = params(body);
  if (p.size() != 3) return std::nullopt;
  const int b = p[0];
  MouseMsg m;
  m.x = p[1];
  m.y = p[2];
  if (b & 64) {
    const int wheel = b & 3;
    m.button = wheel == 0   ? MouseButton::kWheelUp
               : wheel == 1 ? MouseButton::kWheelDown
                            : MouseButton::kOther;
  } else if (b & 128) {
    m.button = MouseButton::kOther;
  } else {
    constexpr MouseButton kButtons[] = {MouseButton::kLeft, MouseButton::kMiddle, MouseButton::kRight,
                                        MouseButton::kNone};
    m.button = kButtons[b & 3];
  }
  m.action = final == 'm' ? MouseAction::kRelease : (b & 32) ? MouseAction::kMotion : MouseAction::kPress;
  return m;
}

// The event of a complete CSI sequence; nothing for the ones we do not know.
std::optional<InputEvent> csiEvent(std::string_view body, char final) {
  if (!body.empty() && body[0] == '<') {
    if (final == 'M' || final == 'm') return sgrMouse(body.substr(1), final);
    return std::nullopt;
  }
  if (body.find_first_not_of("0123456789;") != std::string_view::npos) return std::nullopt;
  const auto p = params(body);
  const std::string mods = p.size() >= 2 ? modifiers(p[1]) : "";
  if (final == '~') {
    if (auto name = tildeKey(p[0])) return KeyMsg{mods + *name};
    return std::nullopt;
  }
  if (final == 'Z' && body.empty()) return KeyMsg{"shift+tab"};
  // Keys named by their final byte carry no parameter, or "1;<modifier>".
  if (!body.empty() && (p.size() != 2 || p[0] != 1)) return std::nullopt;
  if (auto name = finalKey(final)) return KeyMsg{mods + *name};
  return std::nullopt;
}

// CSI: ESC [ parameters (0x30-0x3f), intermediates (0x20-0x2f), final (0x40-0x7e).
Step csi(std::string_view buf, bool final) {
  size_t i = 2;
  while (i < buf.size()) {
    const auto c = static_cast<unsigned char>(buf[i]);
    if (c >= 0x40 && c <= 0x7e) {
      // Legacy X10 mouse report ESC [ M b x y: three raw bytes follow.
      if (c == 'M' && i == 2) {
        if (buf.size() < 6) return final ? Step{buf.size(), {}} : Step{};
        return {6, {}};
      }
      return {i + 1, csiEvent(buf.substr(2, i - 2), static_cast<char>(c))};
    }
    if (c < 0x20 || c > 0x3f) return {i, {}};  // broken: drop what came so far
    if (i >= kMaxSequence) return {i, {}, true};
    ++i;
  }
  if (!final) return {};
  if (buf.size() == 2) return key(2, "alt+[");
  return {buf.size(), {}};
}

Step decodeOne(std::string_view buf, bool final);

// ESC followed by something: a CSI or SS3 sequence, or an Alt-modified key.
Step escape(std::string_view buf, bool final) {
  if (buf.size() < 2) return final ? key(1, "esc") : Step{};
  if (buf[1] == '[') return csi(buf, final);
  if (buf[1] == 'O') {
    if (buf.size() < 3) return final ? key(2, "alt+O") : Step{};
    if (auto name = finalKey(buf[2])) return key(3, *name);
    return {3, {}};
  }
  const Step inner = decodeOne(buf.substr(1), final);
  if (inner.used == 0) return {};
  Step out{inner.used + 1, inner.event};
  if (out.event && std::holds_alternative<KeyMsg>(*out.event)) {
    auto& k = std::get<KeyMsg>(*out.event);
    if (!k.key.starts_with("alt+")) k.key = "alt+" + k.key;
  }
  return out;
}

Step decodeOne(std::string_view buf, bool final) {
  const auto c = static_cast<unsigned char>(buf[0]);
  if (c == 0x1b) return escape(buf, final);
  if (c < 0x20 || c == 0x7f) return key(1, controlName(c));
  const UTF8Char u = decodeUTF8(buf, 0);
  switch (u.status) {
    case UTF8Status::kValid:
      return key(u.length, std::string(buf.substr(0, u.length)));
    case UTF8Status::kIncomplete:  // the rest of the character may come with the next read
      return final ? Step{buf.size(), {}} : Step{};
    case UTF8Status::kInvalid:  // dropped up to the byte that breaks it
      break;
  }
  return {u.length, {}};
}

}  // namespace

std::vector<InputEvent> InputDecoder::feed(std::string_view bytes) {
  buffer_.append(bytes);
  std::vector<InputEvent> out;
  decode(false, out);
  return out;
}

std::vector<InputEvent> InputDecoder::flush() {
  std::vector<InputEvent> out;
  decode(true, out);
  return out;
}

void InputDecoder::decode(bool final, std::vector<InputEvent>& out) {
  size_t pos = 0;
  while (pos < buffer_.size()) {
    if (skipping_) {
      const auto c = static_cast<unsigned char>(buffer_[pos]);
      if (c >= 0x20 && c <= 0x3f) {
        ++pos;
        continue;
      }
      skipping_ = false;
      if (c >= 0x40 && c <= 0x7e) ++pos;  // the sequence's final byte
      continue;
    }
    const Step step = decodeOne(std::string_view(buffer_).substr(pos), final);
    if (step.used == 0) break;
    pos += step.used;
    skipping_ = step.overlong;
    if (step.event) out.push_back(*step.event);
  }
  buffer_.erase(0, pos);
}

}  // namespace brenvik::term
