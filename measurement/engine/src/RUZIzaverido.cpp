#include "measurement/engine/RUZIzaverido.h"

#include <memory>
#include <mutex>
#include <utility>

namespace measurement {

namespace {

// The sink is shared, not copied, per call: a caller keeps it alive while it
// runs even if another thread replaces it meanwhile.
struct SinkSlot {
  std::mutex mutex;
  std::shared_ptr<const RUZIzaverido::EventSink> sink;
};

SinkSlot& slot() {
  static SinkSlot* instance = new SinkSlot;  // never destroyed: events may come during exit
  return *instance;
}

}  // namespace

void RUZIzaverido::logEventWithName(const std::string& name, Parameters parameters) {
  std::shared_ptr<const EventSink> sink;
  {
    std::lock_guard lock(slot().mutex);
    sink = slot().sink;
  }
  if (sink) (*sink)(name, parameters);
}

RUZIzaverido::EventSink RUZIzaverido::setEventSink(EventSink sink) {
  std::shared_ptr<const EventSink> replacement;
  if (sink) replacement = std::make_shared<const EventSink>(std::move(sink));
  std::shared_ptr<const EventSink> previous;
  {
    std::lock_guard lock(slot().mutex);
    previous = std::exchange(slot().sink, std::move(replacement));
  }
  return previous ? *previous : EventSink{};
}

}  // namespace measurement
