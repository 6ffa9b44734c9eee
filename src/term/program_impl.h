#pragma once
// Implementation of runProgram: the model-typed glue over Runtime.

#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>

#include "term/inbox.h"
#include "term/runtime.h"
#include "term/signal_pipe.h"
#include "term/waker.h"

namespace brenvik::term {
namespace detail {

// Starts every task of a command on a thread of its own. The thread holds
// the inbox, never the loop: its message reaches a closed inbox (and is
// dropped) when the loop has ended.
template <class Msg>
Status startTasks(Cmd<Msg>& cmd, const std::shared_ptr<Inbox<Msg>>& inbox) {
  for (auto& task : cmd.takeTasks()) {
    try {
      std::thread([inbox, task = std::move(task)]() mutable {
        if (auto msg = task()) inbox->push(std::move(*msg));
      }).detach();
    } catch (const std::system_error& e) {
      return std::unexpected(Error::wrap("could not start a command", Error(e.what())));
    }
  }
  return {};
}

}  // namespace detail

template <class Model>
Status runProgram(Model& model, ProgramOptions options) {
  using Msg = typename Model::Msg;
  auto waker = Waker::create();
  if (!waker) return std::unexpected(waker.error());
  auto opened = Runtime::open(options, *waker);
  if (!opened) return std::unexpected(opened.error());
  std::unique_ptr<Runtime> runtime = std::move(*opened);
  auto inbox = std::make_shared<Inbox<Msg>>(*waker);

  Status status;
  bool quit = false;
  bool dirty = true;
  auto apply = [&](Cmd<Msg> cmd) {
    if (cmd.quits()) quit = true;
    if (auto started = detail::startTasks(cmd, inbox); !started && status) {
      status = started;
      quit = true;
    }
  };
  auto deliver = [&](const Msg& msg) {
    apply(model.update(msg));
    dirty = true;
  };

  apply(model.init());
  if (!quit) deliver(Msg(runtime->size()));
  int signal = 0;
  while (!quit) {
    if (dirty && runtime->frameDue()) {
      runtime->draw(model.view());
      dirty = false;
    }
    auto happened = runtime->wait(dirty);
    if (!happened) {
      status = std::unexpected(happened.error());
      break;
    }
    for (auto& event : happened->events) {
      if (quit) break;
      deliver(std::visit([](auto& e) { return Msg(std::move(e)); }, event));
    }
    if (happened->woke) {
      for (auto& msg : inbox->take()) {
        if (quit) break;
        deliver(msg);
      }
    }
    if (happened->signal != 0) signal = happened->signal;
    if (signal != 0) break;
  }
  inbox->close();
  if (status && signal == 0 && dirty)
    runtime->draw(model.view());  // the last state, for a screen left in place
  runtime.reset();                // the terminal is restored here
  if (signal != 0) {
    if (options.exitOnSignal) endProcessBySignal(signal);
    return fail(std::string("terminated by ") + signalName(signal));
  }
  return status;
}

}  // namespace brenvik::term
