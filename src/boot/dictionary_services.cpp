/*
 * Provides the startup lifecycle with its executor, its locale source and the function that
 * prepares the dictionaries. That function opens or installs the packs, relays progress through
 * the worker's sender and translates the dictionary result into the startup types.
 */
#include "boot/dictionary_services.h"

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
  // Only the message of a dictionary error crosses over, wrapped as a runtime error of the startup
  // area.
  if (!prepared) return Err{startup::DictionaryPreparationError::runtime(prepared.error().message())};
  startup::PreparedDictionaries out;
  if (const auto* existing = std::get_if<dictionary::OpenedExisting>(&prepared->outcome)) {
    out.outcome = startup::ExistingPacksOpened{existing->count};
  } else {
    // std::get throws on a mismatch, so a further kind of outcome would need its own branch here.
    out.outcome = startup::InstalledStarterPacks{std::get<dictionary::InstalledStarters>(prepared->outcome).ids};
  }
  auto runtime = std::make_shared<dictionary::DictionaryRuntime>(std::move(prepared->runtime));
  // The count is read before the next line moves the pointer away and leaves the local one null.
  out.installed_count = runtime->installed_packs.size();
  out.runtime = std::move(runtime);
  return out;
}

}  // namespace

// Nothing is prepared by this call. The executor is kept by address, so it must outlive the
// returned services.
startup::StartupLifecycleServices dictionary_startup_services(core::Executor& background,
                                                              std::shared_ptr<platform::UserLocaleSource> locale) {
  return {&background, prepare, std::move(locale)};
}

}  // namespace qm::boot
