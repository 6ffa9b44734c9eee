#include <memory>
#include <utility>

#include "tui/model.h"

namespace brenvik::tui {

model initialModel(std::shared_ptr<ssh::Client> client, std::string logPath) {
  model m;
  m.client = std::move(client);
  m.logPath = std::move(logPath);
  m.lineCh = std::make_shared<LineQueue>(kLineQueueCapacity);
  m.doneCh = std::make_shared<DoneSignal>();
  m.liveStart = m.now();
  return m;
}

}  // namespace brenvik::tui
