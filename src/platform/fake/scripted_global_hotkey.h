#pragma once
// Global hotkey listeners driven by the test.
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/global_hotkey.h"

namespace qm::platform {

// A listener driven by the test: `press` sends an event, `end` drops the sending end as a
// listener whose grab failed would, reporting `failure`.
class ScriptedGlobalHotkeyListener final : public GlobalHotkeyListener {
 public:
  struct Record {
    hotkey::LookupHotkey hotkey;
    std::optional<core::Sender<GlobalHotkeyEvent>> sender;
    GrabAttempt attempt = GrabAttempt::First;
    std::function<void()> on_grabbed;
    std::optional<GlobalHotkeyFailure> failure;
    bool dropped = false;

    bool press() const { return sender && sender->send(GlobalHotkeyEvent{}); }
    // The grab is in place, as the listener thread would report it.
    void grab() const {
      if (on_grabbed) on_grabbed();
    }
    void end(std::optional<GlobalHotkeyFailure> why = GlobalHotkeyFailure::HotkeyTaken) {
      failure = why;
      sender.reset();
    }
  };
  explicit ScriptedGlobalHotkeyListener(std::shared_ptr<Record> record) : record_(std::move(record)) {}
  ~ScriptedGlobalHotkeyListener() override {
    record_->dropped = true;
    record_->sender.reset();
  }
  std::optional<GlobalHotkeyFailure> failure() const override { return record_->failure; }

 private:
  std::shared_ptr<Record> record_;
};

// Starts scripted listeners and keeps every record, in start order.
class ScriptedGlobalHotkeyListenerFactory {
 public:
  std::vector<std::shared_ptr<ScriptedGlobalHotkeyListener::Record>> started;

  [[nodiscard]] GlobalHotkeyListenerFactory factory() {
    return [this](GlobalHotkeyListenerStart start) {
      auto record = std::make_shared<ScriptedGlobalHotkeyListener::Record>();
      record->hotkey = start.hotkey;
      record->attempt = start.attempt;
      record->on_grabbed = std::move(start.on_grabbed);
      record->sender.emplace(std::move(start.sender));
      started.push_back(record);
      return std::make_unique<ScriptedGlobalHotkeyListener>(record);
    };
  }
};

}  // namespace qm::platform
