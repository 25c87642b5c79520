#pragma once
// The two capabilities a lookup needs from the desktop: reading the screen and watching the
// keyboard and mouse (the global hotkey's key grab and the overlay's input monitor). The silent
// checks never show anything to the user; the requests may prompt where the desktop has a
// prompt. Main thread; every call returns within a short time-out.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qm/result.h"

namespace qm::platform {

class PermissionProvider {
 public:
  virtual ~PermissionProvider() = default;
  // Silent checks.
  [[nodiscard]] virtual bool screen_recording_granted() = 0;
  [[nodiscard]] virtual bool accessibility_granted() = 0;
  // May show the desktop's own prompt; true when the permission is held afterwards.
  [[nodiscard]] virtual bool request_screen_recording() = 0;
  [[nodiscard]] virtual bool request_accessibility() = 0;
  // Why the last accessibility check did not grant, as one or two sentences for the user;
  // empty after a grant, and where the desktop gives no reason.
  [[nodiscard]] virtual std::string accessibility_hint() const { return {}; }
  // Opens the desktop's privacy settings at `anchor` ("Privacy_ScreenCapture"). Does not wait
  // for the settings program. The error text says why nothing could be opened.
  [[nodiscard]] virtual Result<void, std::string> open_privacy_pane(std::string_view anchor) = 0;
};

// X11. Screen Recording counts as granted when a 1×1 image of the root window can be read on a
// fresh connection. Accessibility stands for "this program can grab keys and watch input": on a
// fresh connection, a passive grab of a key combination nobody uses (five modifiers on a key
// that types nothing) succeeds and is released at once, and the server offers the RECORD
// extension that the overlay's outside-click monitor reads. The user's own hotkey is never
// grabbed here: another program holding it is not a missing permission, and the listener
// reports it when it starts. No display, a refused connection or no answer within `timeout`:
// not granted. A check that is not granted
// leaves its reason in accessibility_hint(). X11 has neither a prompt nor a privacy pane: a
// request only checks again, and the pane reports that there is none.
class LinuxPermissionProvider final : public PermissionProvider {
 public:
  // An empty display name means $DISPLAY. `record_extension` is the extension the input
  // monitor needs; tests name one no server has, to see its absence reported.
  explicit LinuxPermissionProvider(std::string display = {},
                                   std::chrono::milliseconds timeout = std::chrono::milliseconds(250),
                                   std::string record_extension = "RECORD")
      : display_(std::move(display)), timeout_(timeout), record_extension_(std::move(record_extension)) {}
  bool screen_recording_granted() override;
  bool accessibility_granted() override;
  std::string accessibility_hint() const override { return accessibility_hint_; }
  bool request_screen_recording() override { return screen_recording_granted(); }
  bool request_accessibility() override { return accessibility_granted(); }
  Result<void, std::string> open_privacy_pane(std::string_view anchor) override;

 private:
  std::string display_;
  std::chrono::milliseconds timeout_;
  std::string record_extension_;
  std::string accessibility_hint_;  // main thread: the last accessibility check's
  // Set while a check of that kind still waits for the server.
  std::shared_ptr<std::atomic<bool>> screen_check_busy_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> accessibility_check_busy_ = std::make_shared<std::atomic<bool>>(false);
};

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
  std::string accessibility_hint() const override { return hint; }
  bool request_screen_recording() override {
    ++screen_recording.requests;
    return screen_recording.request_answer;
  }
  bool request_accessibility() override {
    ++accessibility.requests;
    return accessibility.request_answer;
  }
  Result<void, std::string> open_privacy_pane(std::string_view anchor) override {
    if (pane_error) return Err{*pane_error};
    panes_opened.emplace_back(anchor);
    return {};
  }
  [[nodiscard]] int total_checks() const { return screen_recording.checks + accessibility.checks; }
};

}  // namespace qm::platform
