#pragma once
// The lookup flow's desktop side for a program built without a screen to look anything up on:
// a fake display and grabber, a scripted recognizer and source context, an overlay host that
// opens no window, a scripted clipboard and pointer, and a capture worker that is never run, so
// nothing is ever captured or warmed there. Declare it before the stores it is given to
// (Stores::build), so that it outlives them. Main thread only.
#include <memory>

#include "boot/stores.h"
#include "core/channel.h"
#include "core/executor.h"
#include "platform/fake/fake_screen.h"
#include "platform/fake/fake_source_context_reader.h"
#include "platform/fake/scripted_clipboard.h"
#include "platform/fake/scripted_pointer.h"
#include "platform/fake/scripted_text_recognizer.h"

namespace qm::testing {

// Opens nothing: the window counts as gone at once.
class NoWindowOverlayHost final : public lookup::LookupOverlayHost {
 public:
  lookup::OpenLookupOverlay open_lookup_overlay_window(lookup::LookupOverlayCommands&,
                                                       std::shared_ptr<lookup::LookupRunEntity>) override {
    auto channel = core::make_channel<lookup::LookupOverlayClosed>();
    return {nullptr, std::move(channel.second)};
  }
};

struct ScriptedLookupDesktop {
  core::ManualExecutor capture_worker;
  platform::LookupServices services;
  NoWindowOverlayHost overlay;
  platform::ScriptedClipboard clipboard;
  platform::ScriptedPointerPosition pointer;

  ScriptedLookupDesktop() {
    services.displays = std::make_unique<platform::FakeDisplaySource>();
    services.grabber = std::make_unique<platform::FakeScreenGrabber>();
    services.source_context = std::make_unique<platform::FakeSourceContextReader>();
    services.recognizer = std::make_unique<platform::ScriptedTextRecognizer>();
  }
  // No hotkey listener runs.
  [[nodiscard]] boot::LookupDesktop desktop() {
    return {.capture_worker = capture_worker,
            .capture = services,
            .overlay = overlay,
            .clipboard = clipboard,
            .pointer = pointer,
            .hotkey_listeners = {}};
  }
};

}  // namespace qm::testing
