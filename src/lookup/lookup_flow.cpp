#include "lookup/lookup_flow.h"

#include "log/log.h"
#include "dictionary/runtime.h"
#include "lookup/lookup_capture.h"
#include "qm/capture.h"

namespace qm::lookup {
namespace {
constexpr const char* kTarget = "quimbral_desktop_vexa::lookup";
}

LookupFlow::LookupFlow(core::Executor& main, std::shared_ptr<settings::SettingsStore> settings,
                       std::shared_ptr<dictionary::DictionaryStore> dictionary,
                       std::shared_ptr<history::HistoryService> history, std::shared_ptr<account::AccountStore> account,
                       std::shared_ptr<server::ServerStore> server, std::shared_ptr<startup::Startup> startup)
    : Observable(main),
      settings_(std::move(settings)),
      dictionary_(std::move(dictionary)),
      history_(std::move(history)),
      account_(std::move(account)),
      server_(std::move(server)),
      startup_(std::move(startup)),
      events_(main),
      main_(main) {}

void LookupFlow::set_capture_services(std::shared_ptr<platform::LookupServices> services, core::Executor& capture_worker) {
  services_ = std::move(services);
  capture_worker_ = &capture_worker;
  capture_ = std::make_shared<capture::ScreenCapture>(*services_->displays, *services_->grabber,
                                                     log_display_refresh);
}

void LookupFlow::activate() {
  if (activated_) return;
  activated_ = true;
  if (capture_ && capture_worker_) {
    // Warm-up runs on the capture worker, which is also where the recognizer's engine lives.
    capture_worker_->post([capture = capture_, services = services_] {
      warm_screen_capture(*capture);
      if (services->warm_up_recognizer) services->warm_up_recognizer();
    });
  }
  HotkeyBinding::Sources sources;
  sources.settings = settings_.get();
  sources.hotkey = [settings = settings_.get()] { return settings->settings().hotkey; };
  sources.startup = startup_.get();
  sources.stage = [startup = startup_.get()] { return startup->stage().kind(); };
  sources.trigger = [this](double x, double y) { trigger_hotkey_lookup(x, y); };
  hotkey_binding_ = std::make_unique<HotkeyBinding>(main_executor(), std::move(sources), std::move(hotkey_services_));
  hotkey_binding_->activate();
}

void LookupFlow::trigger_hotkey_lookup(double x, double y) {
  if (!startup_->is_ready()) {
    qm::log::info(kTarget, "Lookup trigger skipped",
                  {{"operation", "lookup_trigger"},
                   {"reason", "startup_not_ready"},
                   {"user_event", "Hotkey ignored until startup is Ready."}});
    return;
  }
  qm::log::info(kTarget, "Lookup trigger requested", {{"operation", "lookup_trigger"}, {"x", x}, {"y", y}});
  if (!capture_ || !capture_worker_) return;
  std::optional<std::string> source;
  if (services_->source_context) {
    if (auto context = services_->source_context->read_raw(std::chrono::milliseconds(150)).into_source_context()) {
      source = context->display_label();
    }
  }
  const std::uint64_t snapshot_id = state_.start_trigger();
  // Replacing the slot cancels the capture of an earlier trigger.
  capture_task_ = core::spawn(
      *capture_worker_, main_,
      [capture = capture_, services = services_, snapshot_id, x, y](std::stop_token stop) {
        return capture_and_recognize_lookup(snapshot_id, x, y, capture.get(), *services->recognizer, {}, stop);
      },
      [this, source](LookupCaptureOutcome outcome) { open_snapshot(std::move(outcome), source); });
}

void LookupFlow::open_snapshot(LookupCaptureOutcome outcome, std::optional<std::string> source) {
  const std::uint64_t snapshot_id = outcome.snapshot_id;
  switch (state_.open_snapshot(std::move(outcome), source)) {
    case LookupSnapshotOutcome::Stale: return;
    case LookupSnapshotOutcome::Opened: break;
  }
  const LookupRun& run = *state_.active_run;
  if (const LookupWordFound* found = run.word()) {
    qm::log::info(kTarget, "Lookup word captured",
                  {{"operation", "lookup_capture"}, {"snapshot_id", snapshot_id}, {"word", found->term},
                   {"source", source.value_or("")}, {"user_event", "Captured \"" + found->term + "\"."}});
  } else {
    qm::log::info(kTarget, "Lookup found no word",
                  {{"operation", "lookup_capture"}, {"snapshot_id", snapshot_id},
                   {"reason", std::get<LookupNoWord>(run.word_candidate).reason}});
  }
  notify();
  if (const LookupWordFound* found = run.word()) start_dictionary_stage(snapshot_id, found->term);
}

void LookupFlow::start_dictionary_stage(std::uint64_t snapshot_id, const std::string& term) {
  // The job holds its own copy of the pack list, so a runtime replaced meanwhile stays readable.
  auto job = dictionary_->dictionary_runtime()->lookup_cards_job(term, settings_->settings().dictionary_card_order);
  const auto started = std::chrono::steady_clock::now();
  dictionary_task_ = core::spawn(
      *capture_worker_, main_,
      [job = std::move(job), snapshot_id, term, started](std::stop_token stop) {
        auto cards = job.run(stop);
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        qm::log::debug(kTarget, "Lookup dictionary worker finished",
                       {{"operation", "lookup_dictionary"}, {"snapshot_id", snapshot_id}, {"term", term},
                        {"card_count", cards.size()}, {"elapsed_ms", static_cast<std::uint64_t>(elapsed.count())}});
        return cards;
      },
      [this, snapshot_id, term](std::vector<DictionaryCard> cards) {
        apply_dictionary_cards(snapshot_id, term, std::move(cards));
      });
}

void LookupFlow::apply_dictionary_cards(std::uint64_t snapshot_id, const std::string& term,
                                        std::vector<DictionaryCard> cards) {
  switch (state_.apply_dictionary_cards(snapshot_id, std::move(cards))) {
    case LookupCardsOutcome::StaleRun:
      qm::log::info(kTarget, "Lookup dictionary cards ignored",
                    {{"operation", "lookup_dictionary"}, {"reason", "stale_run"},
                     {"user_event", "Lookup run is unavailable for dictionary lookup."}});
      return;
    case LookupCardsOutcome::NoWord: return;  // the stage starts only for a word
    case LookupCardsOutcome::Applied: break;
  }
  const LookupRun& run = *state_.active_run;
  std::size_t found = 0, not_found = 0, unavailable = 0;
  for (const auto& card : run.cards) {
    switch (card.status) {
      case DictionaryCardStatus::Found: ++found; break;
      case DictionaryCardStatus::NotFound: ++not_found; break;
      case DictionaryCardStatus::Unavailable: ++unavailable; break;
    }
  }
  qm::log::info(kTarget, "Lookup dictionary cards applied",
                {{"operation", "lookup_dictionary"}, {"snapshot_id", snapshot_id}, {"term", term},
                 {"card_count", run.cards.size()}, {"found_count", found},
                 {"not_found_count", not_found}, {"unavailable_count", unavailable},
                 {"state", lookup_run_state_label(run.state)}});
  notify();
}

}  // namespace qm::lookup
