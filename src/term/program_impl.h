#pragma once
// Implementation of runProgram: the model-typed glue over Runtime.

#include <memory>
#include <string>
#include <utility>
#include <variant>

#include "term/inbox.h"
#include "term/runtime.h"
#include "term/signal_pipe.h"
#include "term/timer_queue.h"
#include "term/waker.h"
#include "term/worker_pool.h"

namespace brenvik::term {
namespace detail {

// Queues every task of a command on the pool. A task holds the inbox,
// never the loop: its message reaches a closed inbox (and is dropped) when
// the loop has ended.
template <class Msg>
Status startTasks(Cmd<Msg>& cmd, WorkerPool& pool, const std::shared_ptr<Inbox<Msg>>& inbox) {
  for (auto& task : cmd.takeTasks()) {
    auto posted = pool.post([inbox, task = std::move(task)]() mutable {
      if (auto msg = task()) inbox->push(std::move(*msg));
    });
    if (!posted) return posted;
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
  WorkerPool pool(options.workerThreads);
  TimerQueue<Msg> timers;

  Status status;
  bool quit = false;
  bool dirty = true;
  auto apply = [&](Cmd<Msg> cmd) {
    if (cmd.quits()) quit = true;
    for (auto& timer : cmd.takeTimers()) timers.add(std::move(timer));
    if (auto started = detail::startTasks(cmd, pool, inbox); !started && status) {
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
    auto happened = runtime->wait(dirty, timers.nextDeadline());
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
        // Each message goes as soon as it is delivered, not with the rest
        // taken with it: what it holds (a drain's batches) goes back at once.
        const Msg delivered = std::move(msg);
        deliver(delivered);
      }
    }
    for (auto& msg : timers.takeDue(Runtime::SteadyClock::now())) {
      if (quit) break;
      deliver(msg);
    }
    if (happened->signal != 0) signal = happened->signal;
    if (signal != 0) break;
  }
  inbox->close();
  pool.closeQueue();  // before the stop signal, so no queued task starts after it
  if (options.stopTasks) options.stopTasks();
  if (status && signal == 0 && dirty)
    runtime->draw(model.view());  // the last state, for a screen left in place
  runtime.reset();                // the terminal is restored here
  pool.stop(WorkerPool::kStopWait);
  if (signal != 0) {
    if (options.exitOnSignal) endProcessBySignal(signal);
    return fail(std::string("terminated by ") + signalName(signal));
  }
  return status;
}

}  // namespace brenvik::term
