/*
 * Composes each diagnostics text from the stores, the evidence captured at construction and the
 * newest event where the text uses it, then hands it to copy_with_read_back. The startup copy
 * returns its outcome line straight to the caller, while the two Debug page copies leave theirs in
 * copy_status_ for the page to read. The gathering of the Debug page's facts is a free function
 * that needs no DiagnosticsCopies object.
 */
#include "boot/diagnostics_copies.h"

#include "log/log.h"

namespace qm::boot {
namespace {
constexpr const char* kDiagnosticsCopiesLog = "quimbral_desktop_vexa::ui::main_window";
}

// The evidence is captured once, here, so each later copy reports the same capture, while store
// values and the newest event are read at the time of the copy.
DiagnosticsCopies::DiagnosticsCopies(Stores stores, platform::Clipboard& clipboard, debug::DebugEventFeed feed,
                                     std::chrono::steady_clock::time_point start_instant)
    : stores_(std::move(stores)),
      clipboard_(clipboard),
      feed_(std::move(feed)),
      evidence_(debug::RuntimeEvidence::capture(start_instant)) {}

std::string DiagnosticsCopies::last_event() const { return feed_.latest().value_or("No events yet."); }

std::string DiagnosticsCopies::copy_startup_diagnostics() {
  // The text and the check after it use this same stage, so the error searched for is the one the
  // text was built from.
  const auto& stage = stores_.startup->stage();
  const std::string text =
      debug::startup_diagnostics(stage, stores_.startup->screen_recording(), stores_.startup->accessibility(),
                                 stores_.settings->path(), evidence_, last_event());
  // Never hand over a text that lost the error the page is about.
  if (const auto* failed = stage.get_if<startup::InitFailedStage>();
      failed && !failed->error.empty() && text.find(failed->error) == std::string::npos) {
    // The log entry carries the full error in its own field, so the detail that the text lacks can
    // still be found there.
    qm::log::error(kDiagnosticsCopiesLog, "Startup diagnostics copy blocked because fatal error detail was omitted",
                   {{"operation", "diagnostics_copy"}, {"source", "startup_fatal"}, {"error", failed->error},
                    {"user_event", "Startup diagnostics copy blocked: missing startup error."}});
    // Returning here leaves the clipboard as it was. The sentence matches the logged user_event,
    // so the page and the event agree.
    return "Startup diagnostics copy blocked: missing startup error.";
  }
  // Only the line is passed on. copy_status_ is not touched, so a startup copy does not replace
  // the outcome shown on the Debug page.
  return debug::copy_with_read_back(&clipboard_, text, "startup_fatal", "startup diagnostics").line;
}

void DiagnosticsCopies::copy_debug_diagnostics() {
  const std::string text = debug::product_diagnostics(product_diagnostics_input(stores_, evidence_, last_event()));
  copy_status_ = debug::copy_with_read_back(&clipboard_, text, "debug_panel", "diagnostics");
}

void DiagnosticsCopies::copy_readiness_summary() {
  copy_status_ = debug::copy_with_read_back(&clipboard_, debug::readiness_summary(evidence_), "readiness_summary",
                                            "readiness summary");
}

debug::ProductDiagnosticsInput product_diagnostics_input(const Stores& stores, const debug::RuntimeEvidence& evidence,
                                                        std::string recent_event) {
  debug::ProductDiagnosticsInput input;
  input.startup_stage = stores.startup->stage();
  input.screen_recording = stores.startup->screen_recording();
  input.accessibility = stores.startup->accessibility();
  input.settings_path = stores.settings->path();
  input.settings = stores.settings->snapshot().diagnostics();
  const dictionary::DictionaryDiagnosticsSnapshot library = stores.dictionary->state().diagnostics_snapshot();
  // The two sides name the counts differently: current_count is reported as installed,
  // available_count as downloadable.
  input.dictionary = {.total = library.library_count,
                      .installed = library.current_count,
                      .downloadable = library.available_count,
                      .updates = library.update_count,
                      .packs_dir = library.packs_dir,
                      .library_error = library.library_error};
  // The lookup flow may be null; overlay_opens then keeps its default value.
  if (stores.lookup_flow) input.overlay_opens = stores.lookup_flow->overlay_open_count();
  input.debug_unlocked = true;  // the page that asks is only drawn while unlocked
  input.auth_state = std::string(stores.account->sign_in_state_label());
  input.account_status = std::string(stores.account->account_status_label());
  input.account_detail = stores.account->state().account_status.diagnostic_summary();
  input.server_endpoint_label = stores.server->state().snapshot().current_label;
  // Only the presence of a session token is recorded. The token itself must stay out, since this
  // text ends up on the clipboard.
  input.auth_session = stores.account->session_token() ? "present" : "missing";
  input.history_entries = stores.history->state().entries.size();
  input.history_error = stores.history->state().unavailable_message;
  input.runtime_evidence = evidence;
  input.recent_event = std::move(recent_event);
  // Without a flow or an active run, latest_lookup is left unset. The flow has to be tested first,
  // because active_run() is called through it.
  if (stores.lookup_flow && stores.lookup_flow->active_run()) {
    const auto& run = stores.lookup_flow->active_run()->run();
    debug::LatestLookupDiagnostics latest;
    for (const auto& row : run.debug_rows()) latest.rows.emplace_back(std::string(row.label), row.value);
    latest.ai_request = lookup::lookup_ai_request_context_diagnostic_summary(run);
    latest.timings = lookup::lookup_timings_diagnostic_summary(run);
    input.latest_lookup = std::move(latest);
  }
  return input;
}

}  // namespace qm::boot
