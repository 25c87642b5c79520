#pragma once
// The entity of one lookup run, shared by the flow and the overlay that shows it: the flow
// changes the run through `update`, which says what changed; the overlay observes and changes
// only those parts of its surface. Main thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include "core/observable.h"
#include "lookup/lookup_run.h"

namespace qm::lookup {

// What one edit of a run changed, as the overlay draws it. Flags; combine them with |.
enum class RunChange : std::uint8_t {
  None = 0,
  Status = 1 << 0,  // the state and what follows from it: failure text, offers, status line
  Cards = 1 << 1,   // the dictionary cards
  AiText = 1 << 2,  // the fields of the AI answer
  Copy = 1 << 3,    // the copy status
  All = Status | Cards | AiText | Copy,
};

[[nodiscard]] constexpr RunChange operator|(RunChange a, RunChange b) {
  return static_cast<RunChange>(static_cast<std::uint8_t>(a) | static_cast<std::uint8_t>(b));
}
constexpr RunChange& operator|=(RunChange& a, RunChange b) { return a = a | b; }
// Whether `changes` holds any of the flags of `flags`.
[[nodiscard]] constexpr bool has(RunChange changes, RunChange flags) {
  return (static_cast<std::uint8_t>(changes) & static_cast<std::uint8_t>(flags)) != 0;
}
// `flags` when a transition reported a change, else None.
[[nodiscard]] constexpr RunChange changed_if(bool changed, RunChange flags) { return changed ? flags : RunChange::None; }

class LookupRunEntity final {
 public:
  using Observer = std::function<void(const LookupRun&, RunChange)>;

  LookupRunEntity(core::Executor& main, LookupRun run) : main_(&main), run_(std::move(run)) {}
  LookupRunEntity(const LookupRunEntity&) = delete;
  LookupRunEntity& operator=(const LookupRunEntity&) = delete;

  [[nodiscard]] const LookupRun& run() const { return run_; }

  // Edits the run with `edit`, which returns what it changed. A change is delivered to the
  // observers after the current update returns, never inside it; the changes of several edits
  // before that delivery are merged into one. Returns what `edit` returned.
  template <class Edit>
  RunChange update(Edit&& edit) {
    owner_.check();
    const RunChange change = std::forward<Edit>(edit)(run_);
    if (change != RunChange::None) notify(change);
    return change;
  }

  // Like update, for an edit that returns a value holding what it changed (`.change`, a
  // RunChange), such as a stage's step; returns that value.
  template <class Edit>
  auto update_with(Edit&& edit) {
    owner_.check();
    auto result = std::forward<Edit>(edit)(run_);
    if (result.change != RunChange::None) notify(result.change);
    return result;
  }

  // Called with the run and every change since the previous delivery.
  core::Subscription observe(Observer observer) {
    owner_.check();
    const auto id = shared_->observers->add(
        [observer = std::move(observer)](const LookupRun* const& run, const RunChange& change) { observer(*run, change); });
    std::weak_ptr<Shared> weak = shared_;
    return core::Subscription([weak, id] {
      if (auto shared = weak.lock()) shared->observers->remove(id);
    });
  }

  // How many deliveries have been made; tests use it to see that nothing changed.
  [[nodiscard]] std::uint64_t notifications_delivered() const { return shared_->delivered; }

 private:
  struct Shared {
    std::shared_ptr<core::detail::CallbackList<const LookupRun*, RunChange>> observers =
        std::make_shared<core::detail::CallbackList<const LookupRun*, RunChange>>();
    RunChange pending = RunChange::None;
    std::uint64_t delivered = 0;
  };

  void notify(RunChange change) {
    const bool posted = shared_->pending != RunChange::None;
    shared_->pending |= change;
    if (posted) return;
    std::weak_ptr<Shared> weak = shared_;
    main_->post([weak, run = &run_] {
      auto shared = weak.lock();
      if (!shared) return;
      const RunChange delivered = std::exchange(shared->pending, RunChange::None);
      ++shared->delivered;
      auto observers = shared->observers;
      observers->call(run, delivered, observers);
    });
  }

  core::Executor* main_;
  LookupRun run_;
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  core::detail::OwnerThread owner_;
};

}  // namespace qm::lookup
