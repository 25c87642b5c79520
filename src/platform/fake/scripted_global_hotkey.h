#pragma once
// Global hotkey listeners driven by the test.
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
    std::optional<GlobalHotkeyFailure> failure;
    bool dropped = false;

    bool press() const { return sender && sender->send(GlobalHotkeyEvent{}); }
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
    return [this](core::Sender<GlobalHotkeyEvent> sender, const hotkey::LookupHotkey& hotkey) {
      auto record = std::make_shared<ScriptedGlobalHotkeyListener::Record>();
      record->hotkey = hotkey;
      record->sender.emplace(std::move(sender));
      started.push_back(record);
      return std::make_unique<ScriptedGlobalHotkeyListener>(record);
    };
  }
};

}  // namespace qm::platform
