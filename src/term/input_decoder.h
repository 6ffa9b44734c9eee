#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "term/events.h"

namespace brenvik::term {

using InputEvent = std::variant<KeyMsg, MouseMsg>;

// Turns the bytes a terminal sends into key and mouse events. A plain state
// machine: feed() takes whatever a read returned and yields every event it
// completes; bytes of an unfinished sequence (a lone ESC, half a CSI
// sequence, half a UTF-8 character) wait for the next feed. When no byte
// follows within kEscTimeout, the caller calls flush(): a lone ESC becomes
// "esc", an unfinished sequence is dropped.
class InputDecoder {
 public:
  static constexpr std::chrono::milliseconds kEscTimeout{100};

  std::vector<InputEvent> feed(std::string_view bytes);
  std::vector<InputEvent> flush();

  // True while bytes of an unfinished sequence wait for more input.
  bool pending() const { return !buffer_.empty(); }

 private:
  void decode(bool final, std::vector<InputEvent>& out);

  std::string buffer_;
  bool skipping_ = false;  // inside a CSI sequence too long to keep
};

}  // namespace brenvik::term
