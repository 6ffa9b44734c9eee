#pragma once
// Implementation of runProgram (template glue over the non-template runtime).

namespace brenvik::term {

template <class Model>
Status runProgram(Model& model, ProgramOptions options) {
  (void)model;
  (void)options;
  return fail("terminal runtime not built yet");
}

}  // namespace brenvik::term
