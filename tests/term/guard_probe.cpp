// A tiny program on the real terminal, for the terminal-guard tests: it
// shows its size and ends by "q" (or crashes on "c" and "s"), so a test on a
// pseudo-terminal can check what is left of the terminal afterwards.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <variant>

#include "term/program.h"

namespace {

using namespace brenvik::term;

struct ProbeModel {
  using Msg = std::variant<KeyMsg, MouseMsg, WindowSizeMsg>;
  int width = 0;
  int height = 0;
  std::string lastKey;

  Cmd<Msg> init() { return {}; }
  Cmd<Msg> update(const Msg& msg) {
    if (const auto* size = std::get_if<WindowSizeMsg>(&msg)) {
      width = size->width;
      height = size->height;
    } else if (const auto* key = std::get_if<KeyMsg>(&msg)) {
      lastKey = key->key;
      if (key->key == "q") return Cmd<Msg>::quit();
      if (key->key == "c") std::abort();
      if (key->key == "s") {
        volatile std::uintptr_t address = 16;  // unmapped, and no null pointer for UBSan to catch first
        *reinterpret_cast<volatile int*>(address) = 1;
      }
    }
    return {};
  }
  std::string view() const {
    return "probe ready " + std::to_string(width) + "x" + std::to_string(height) + "\nlast key: " + lastKey;
  }
};

}  // namespace

int main(int argc, char** argv) {
  ProbeModel model;
  ProgramOptions options;
  options.exitOnSignal = !(argc > 1 && std::string(argv[1]) == "return");
  const auto status = runProgram(model, options);
  std::printf("result: %s\n", status ? "ok" : status.error().what().c_str());
  return status ? 0 : 1;
}
