#include "lookup/lookup_flow.h"

#include "debug/log.h"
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
  capture_ = std::make_shared<capture::ScreenCapture>(*services_->displays, *services_->grabber);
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
  const std::uint64_t snapshot_id = snapshot_ids_.next();
  // Replacing the slot cancels the capture of an earlier trigger.
  capture_task_ = core::spawn(
      *capture_worker_, main_,
      [capture = capture_, services = services_, snapshot_id, x, y](const core::StopToken&) {
        return capture_and_recognize_lookup(snapshot_id, x, y, capture.get(), *services->recognizer);
      },
      [this, source](LookupCaptureOutcome outcome) {
        if (!snapshot_ids_.is_active(outcome.snapshot_id)) return;
        LookupCaptureSummary summary{outcome.snapshot_id, std::nullopt, {}, source};
        if (const auto* found = std::get_if<LookupWordFound>(&outcome.candidate)) {
          summary.word = found->term;
          qm::log::info(kTarget, "Lookup word captured",
                        {{"operation", "lookup_capture"}, {"snapshot_id", outcome.snapshot_id}, {"word", found->term},
                         {"source", source.value_or("")}, {"user_event", "Captured \"" + found->term + "\"."}});
        } else {
          const auto& missing = std::get<LookupNoWord>(outcome.candidate);
          summary.reason = missing.reason;
          qm::log::info(kTarget, "Lookup found no word",
                        {{"operation", "lookup_capture"}, {"snapshot_id", outcome.snapshot_id}, {"reason", missing.reason}});
        }
        last_capture_ = std::move(summary);
        notify();
      });
}

}  // namespace qm::lookup
