#pragma once
// The whole program's window over the real stores (tests/support/program.h), its history holding
// 500 entries as a heavy user's does, for the benchmarks of the window.
#include <chrono>
#include <memory>
#include <utility>

#include "history/history_service.h"
#include "history_page_fixture.h"
#include "program.h"

namespace qm::bench {

// The stored entries, made before the program and removed after it; and the history service the
// stores first made, kept until then because the lookup flow was given it.
struct StoredEntries {
  std::unique_ptr<history::testing::StoredHistory> stored = history::testing::many_entry_history(
      500, std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
  std::shared_ptr<history::HistoryService> first_history;
};

class ProgramOf500Entries : StoredEntries, public qm::testing::Program {
 public:
  // Over a context of its own.
  explicit ProgramOf500Entries(qm::testing::ProgramOptions options)
      : qm::testing::Program(with_entries(std::move(options))) {}
  // Over `context`, which outlives the program.
  ProgramOf500Entries(ui::UiContext& context, qm::testing::ProgramOptions options)
      : qm::testing::Program(context, with_entries(std::move(options))) {}

 private:
  qm::testing::ProgramOptions with_entries(qm::testing::ProgramOptions options) {
    options.edit_stores = [this](qm::testing::Program& program) {
      first_history = program.stores->history;
      program.stores->history =
          std::make_shared<history::HistoryService>(program.main, program.pool, std::move(stored->state));
    };
    return options;
  }
};

}  // namespace qm::bench
