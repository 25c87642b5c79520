#pragma once
// A permission provider that answers from a script.
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/permissions.h"

namespace qm::platform {

// For tests: each check takes the next scripted answer and repeats the last one (or `then`)
// once the script has run out; requests answer `request_answer`; every call is counted.
class ScriptedPermissionProvider final : public PermissionProvider {
 public:
  struct Script {
    std::deque<bool> answers;
    bool then = false;
    int checks = 0;
    int requests = 0;
    bool request_answer = false;

    bool next() {
      ++checks;
      if (answers.empty()) return then;
      const bool answer = answers.front();
      answers.pop_front();
      if (answers.empty()) then = answer;
      return answer;
    }
  };
  Script screen_recording;
  Script accessibility;
  std::string hint;  // what accessibility_hint() answers
  bool outside_clicks = true;  // what every reading says of the outside-click monitor
  DisplaySession session = DisplaySession::X11;
  std::vector<std::string> panes_opened;
  std::optional<std::string> pane_error;  // set: opening a pane fails with it

  static std::shared_ptr<ScriptedPermissionProvider> granting(bool screen, bool accessibility_answer) {
    auto provider = std::make_shared<ScriptedPermissionProvider>();
    provider->screen_recording.then = screen;
    provider->accessibility.then = accessibility_answer;
    return provider;
  }

  bool screen_recording_granted() override { return screen_recording.next(); }
  bool accessibility_granted() override { return accessibility.next(); }
  PermissionReading check_both() override {
    const bool screen = screen_recording.next();
    return {screen, accessibility.next(), outside_clicks};
  }
  std::string accessibility_hint() const override { return hint; }
  DisplaySession display_session() const override { return session; }
  bool request_screen_recording() override {
    ++screen_recording.requests;
    return screen_recording.request_answer;
  }
  bool request_accessibility() override {
    ++accessibility.requests;
    return accessibility.request_answer;
  }
  Result<void, PrivacyPaneError> open_privacy_pane(std::string_view anchor) override {
    if (pane_error) return Err{PrivacyPaneError{PrivacyPaneError::Kind::NotOpened, *pane_error}};
    panes_opened.emplace_back(anchor);
    return {};
  }
  [[nodiscard]] int total_checks() const { return screen_recording.checks + accessibility.checks; }
};

}  // namespace qm::platform
