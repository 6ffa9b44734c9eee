/*
 * Builds the Model a session starts with, its line queue, quit signal and stream status freshly
 * made.
 */
#include <memory>
#include <random>
#include <utility>

#include "tui/model.h"

namespace brenvik::tui {

Model initialModel(std::shared_ptr<ssh::Client> client, std::string logPath) {
  Model m;
  m.client = std::move(client);
  m.logPath = std::move(logPath);
  m.lines = std::make_shared<LineQueue>(kLineQueueCapacity, kLineQueueStorages);
  m.quit = std::make_shared<DoneSignal>();
  m.stream = std::make_shared<ssh::StreamStatus>();
  m.liveStart = m.now();
  m.probing = true;  // the first requests send a probe
  // Seeds the random part that reconnectDelay takes off each wait, so waits differ between runs.
  m.jitterState = std::random_device{}();
  return m;
}

}  // namespace brenvik::tui
