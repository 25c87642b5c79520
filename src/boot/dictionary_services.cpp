#include "boot/dictionary_services.h"

#include <thread>

#include "dictionary/dictionary_store.h"
#include "dictionary/runtime.h"
#include "dictionary/starter.h"

namespace qm::boot {
namespace {

startup::DictionaryStartupProgress to_startup(const dictionary::DictionaryStartupProgress& p) {
  return {p.pack_id, p.title, p.pack_index, p.pack_count, p.bytes_downloaded, p.bytes_total, p.phase, p.percent};
}

startup::DictionaryPreparationResult prepare(const std::filesystem::path& packs_dir,
                                             const dictionary::DictionaryCatalogSource& source,
                                             const std::vector<std::string>& starter_languages,
                                             startup::StartupWorkerSender sender) {
  // The runtime reports on a channel of its own kind; a forwarder passes each step on, in order.
  auto [progress_sender, progress_receiver] = core::make_channel<dictionary::DictionaryStartupProgress>();
  std::thread forwarder([receiver = std::move(progress_receiver), sender]() mutable {
    while (auto step = receiver.recv()) {
      sender.send(startup::StartupDictionaryWorkerEvent{startup::StartupDictionaryWorkerEvent::Progress{to_startup(*step)}});
    }
  });
  // The sender is dropped with this lambda, at the end of the statement: the forwarder then ends.
  auto prepared = [&, local_sender = std::move(progress_sender)]() mutable {
    return dictionary::prepare_runtime_with_starter_dictionaries(packs_dir, source, starter_languages, local_sender);
  }();
  forwarder.join();
  if (!prepared) return Err{prepared.error().message()};
  startup::PreparedDictionaries out;
  if (const auto* existing = std::get_if<dictionary::OpenedExisting>(&prepared->outcome)) {
    out.outcome = startup::ExistingPacksOpened{existing->count};
  } else {
    out.outcome = startup::InstalledStarterPacks{std::get<dictionary::InstalledStarters>(prepared->outcome).ids};
  }
  auto runtime = std::make_shared<dictionary::DictionaryRuntime>(std::move(prepared->runtime));
  out.installed_count = runtime->installed_packs.size();
  out.runtime = std::move(runtime);
  return out;
}

startup::SeedOrderOutcome seed_order_if_empty(const dictionary::DictionaryStore& store, const std::vector<std::string>& order,
                                              const std::string& source_language, const std::string& target_language) {
  const auto runtime = store.dictionary_runtime();
  if (!runtime->normalize_dictionary_order(order).empty()) return startup::SeedOrderUnchanged{};
  if (runtime->installed_packs.empty()) {
    return startup::SeedOrderUnavailable{"No installed dictionaries are available after startup preparation."};
  }
  auto seeded = runtime->default_dictionary_order(source_language, target_language);
  if (seeded.empty()) seeded.push_back(runtime->installed_packs.front().record.id);
  return startup::SeedOrderSeeded{std::move(seeded), "Seeded lookup dictionaries from installed starter packs."};
}

}  // namespace

startup::StartupLifecycleServices dictionary_startup_services(core::Executor& background,
                                                              std::shared_ptr<platform::UserLocaleSource> locale) {
  return {&background, prepare, seed_order_if_empty, std::move(locale)};
}

}  // namespace qm::boot
