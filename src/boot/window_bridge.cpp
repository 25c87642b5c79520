/*
 * Wires the stores and desktop services into the two bundles of references that the main window
 * takes: sources() for what the pages draw and actions() for what they command. The constructor
 * builds the view sources and the combined actions over the bridge's own copy of the stores, and
 * both bundles point back into these members.
 */
#include "boot/window_bridge.h"

namespace qm::boot {

// Members are built in the header's declaration order, not in the order of this list. `stores_`
// and `desktop_` must stay first because later members read them, and `dictionaries_` must precede
// the lookup and dictionary views that share it.
WindowBridge::WindowBridge(Stores stores, WindowDesktop desktop, debug::DebugEventFeed feed,
                           std::chrono::steady_clock::time_point start_instant)
    : stores_(std::move(stores)),
      desktop_(desktop),
      card_edits_(*stores_.settings, [dictionary = stores_.dictionary.get()]() -> const dictionary::DictionaryState& {
        return dictionary->state();
      }),
      feedback_submission_(stores_.feedback, stores_.history, stores_.lookup_flow),
      diagnostics_(stores_, desktop_.clipboard, std::move(feed), start_instant),
      dictionaries_(stores_),
      shell_view_(stores_),
      startup_view_(stores_),
      home_view_(stores_),
      lookup_view_(stores_, dictionaries_),
      history_view_(stores_.history),
      dictionary_view_(stores_, dictionaries_),
      settings_view_(stores_),
      debug_view_(stores_, diagnostics_),
      feedback_view_(stores_) {}

// The stores are dereferenced here, so each one named must be non-null; only `start_at_login` is
// passed on as a pointer that may be null.
ui::MainWindowActions WindowBridge::actions() {
  return {.startup = *stores_.startup,
          .settings = *stores_.settings,
          .dictionary = *stores_.dictionary,
          .card_order = card_edits_,
          .account = *stores_.account,
          .feedback = *stores_.feedback,
          .feedback_submission = feedback_submission_,
          .history = *stores_.history,
          .server = *stores_.server,
          .lookup = *stores_.lookup_flow,
          .hotkey = *stores_.hotkey,
          .diagnostics = diagnostics_,
          .clipboard = desktop_.clipboard,
          .save_dialog = desktop_.save_dialog,
          .url_opener = desktop_.url_opener,
          .start_at_login = desktop_.start_at_login.get()};
}

ui::PageSources WindowBridge::sources() {
  return {.shell = shell_view_,
          .startup = startup_view_,
          .home = home_view_,
          .lookup = lookup_view_,
          .history = history_view_,
          .dictionary = dictionary_view_,
          .settings = settings_view_,
          .debug = debug_view_,
          .feedback = feedback_view_};
}

}  // namespace qm::boot
