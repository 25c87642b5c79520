/*
 * Wraps the history service in a lookup adapter, gives it the monitor name and returns it as the
 * recorder interface the lookup flow uses.
 */
#include "boot/history_recorder.h"

#include "lookup/lookup_history.h"

namespace qm::boot {

std::shared_ptr<lookup::LookupHistoryRecorder> make_lookup_history_recorder(std::shared_ptr<history::HistoryService> history,
                                                                            std::string monitor_name) {
  auto adapter = std::make_shared<lookup::LookupHistoryAdapter>(std::move(history));
  adapter->set_monitor_name(std::move(monitor_name));
  return adapter;
}

}  // namespace qm::boot
