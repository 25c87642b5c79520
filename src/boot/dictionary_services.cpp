#include "boot/dictionary_services.h"

#include "dictionary/dictionary_store.h"
#include "dictionary/runtime.h"
#include "dictionary/starter.h"

namespace qm::boot {
namespace {

startup::DictionaryPreparationResult prepare(const std::filesystem::path& packs_dir,
                                             const dictionary::DictionaryCatalogSource& source,
                                             const std::vector<std::string>& starter_languages,
                                             startup::StartupWorkerSender sender) {
  // Each step goes onto the worker's channel from this thread, so it arrives before Finished.
  auto prepared = dictionary::prepare_runtime_with_starter_dictionaries(
      packs_dir, source, starter_languages, [&sender](const dictionary::DictionaryStartupProgress& step) {
        (void)sender.send({startup::StartupDictionaryWorkerEvent::Progress{step}});
      });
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
