#pragma once
// A startup store over real settings and dictionary stores in a fresh data directory, with a
// scripted permission provider and manual executors.
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <string>

#include "core/executor.h"
#include "dictionary/dictionary_store.h"
#include "platform/fake/scripted_permissions.h"
#include "platform/fake/scripted_user_locale.h"
#include "settings/settings_store.h"
#include "startup/startup_lifecycle.h"
#include "startup/startup_store.h"
#include "temp_dir.h"

namespace qm::startup::testing {

using qm::testing::TempDir;

// A runtime holding the given packs as installed, each from English to the language its id
// ends in (English or Russian).
inline std::shared_ptr<dictionary::DictionaryRuntime> runtime_with(const std::vector<std::string>& ids) {
  auto runtime = std::make_shared<dictionary::DictionaryRuntime>(dictionary::DictionaryRuntime::empty("packs"));
  for (const auto& id : ids) {
    const bool to_english = id.ends_with("-en") || id.ends_with("english");
    runtime->installed_packs.push_back({{id, "Pack " + id, "en", to_english ? "en" : "ru", 2048}, std::nullopt});
  }
  return runtime;
}

// Installs two starter packs, reporting one progress step before and after each download.
struct FakeDictionaryRuntime {
  std::set<std::string> installed;
  int prepare_calls = 0;
  std::vector<std::string> starter_languages;
  std::optional<std::string> failure;
  bool existing = false;
  bool send_finished = true;

  PrepareStarterDictionaries prepare() {
    return [this](const std::filesystem::path&, const dictionary::DictionaryCatalogSource&,
                  const std::vector<std::string>& languages, StartupWorkerSender sender) -> DictionaryPreparationResult {
      ++prepare_calls;
      starter_languages = languages;
      if (failure) return Err{DictionaryPreparationError::runtime(*failure)};
      if (existing) {
        installed = {"english-english", "english-russian"};
        return PreparedDictionaries{ExistingPacksOpened{2}, runtime_with({installed.begin(), installed.end()}), 2};
      }
      const std::vector<std::string> ids = {"starter-en-en", "starter-en-ru"};
      std::uint32_t index = 1;
      for (const auto& id : ids) {
        sender.send({StartupDictionaryWorkerEvent::Progress{{id, "Pack " + id, index, 2, 0, 0, 0, 0}}});
        sender.send({StartupDictionaryWorkerEvent::Progress{{id, "Pack " + id, index, 2, 2048, 2048, 4, 100}}});
        installed.insert(id);
        ++index;
      }
      return PreparedDictionaries{InstalledStarterPacks{ids}, runtime_with(ids), installed.size()};
    };
  }
};

struct StartupHarness {
  core::ManualExecutor main;
  core::ManualExecutor pool;
  TempDir dir;
  std::shared_ptr<platform::ScriptedPermissionProvider> permissions =
      platform::ScriptedPermissionProvider::granting(true, true);
  std::shared_ptr<platform::ScriptedUserLocaleSource> locale = std::make_shared<platform::ScriptedUserLocaleSource>();
  // Set: the stores read it instead of the script (a real display's provider).
  std::shared_ptr<platform::PermissionProvider> provider;
  FakeDictionaryRuntime runtime;
  std::shared_ptr<settings::SettingsStore> settings;
  std::shared_ptr<dictionary::DictionaryStore> dictionary;
  std::shared_ptr<Startup> startup;

  [[nodiscard]] std::filesystem::path settings_path() const { return dir.path() / "test.json"; }

  void write_settings_file(const std::string& text) const { std::ofstream(settings_path()) << text; }

  // Builds the stores as start-up does; `error` stands for the composed start-up error.
  void build(std::optional<std::string> error = std::nullopt, bool mock = false) {
    settings = std::make_shared<settings::SettingsStore>(main, settings_path());
    dictionary = std::make_shared<dictionary::DictionaryStore>(main, dir.path() / "dictionary-packs", settings,
                                                               dictionary::DictionaryCatalogSource::from_env({}, {}));
    std::shared_ptr<platform::PermissionProvider> read = provider;
    if (!read) read = permissions;
    startup = std::make_shared<Startup>(main, settings, dictionary, std::move(error), mock, std::nullopt, read);
  }

  StartupLifecycleServices services() {
    return {&pool, runtime.prepare(), locale};
  }

  // Runs the main queue and the pool until neither has work left (timers excluded).
  void settle() {
    while (main.run_all() + pool.run_all() > 0) {
    }
  }
};

}  // namespace qm::startup::testing
