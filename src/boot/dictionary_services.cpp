#include "boot/dictionary_services.h"

#include <thread>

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
  auto prepared = [&] {
    auto local_sender = std::move(progress_sender);  // dropped at the end of this scope: the forwarder ends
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

}  // namespace

startup::StartupLifecycleServices dictionary_startup_services(core::Executor& background,
                                                              std::shared_ptr<platform::UserLocaleSource> locale) {
  return {&background, prepare, std::move(locale)};
}

}  // namespace qm::boot
