#pragma once
// The history store. Until the history database lands it reports itself unavailable and
// records nothing. Main thread only.
#include <filesystem>
#include <string>

#include "core/observable.h"

namespace qm::history {

class HistoryService final : public core::Observable {
 public:
  HistoryService(core::Executor& main, std::filesystem::path settings_path, bool sample_fixture)
      : Observable(main), settings_path_(std::move(settings_path)), sample_fixture_(sample_fixture) {}
  [[nodiscard]] bool available() const { return false; }
  [[nodiscard]] std::string unavailable_message() const { return "History is not available in this build."; }

 private:
  std::filesystem::path settings_path_;
  bool sample_fixture_;
};

}  // namespace qm::history
