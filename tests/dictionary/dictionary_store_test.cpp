#include <gtest/gtest.h>

#include <filesystem>

#include "core/executor.h"
#include "log/log.h"
#include "dictionary/catalog.h"
#include "dictionary/dictionary_store.h"
#include "dictionary/starter.h"
#include "log_capture.h"
#include "temp_dir.h"

using namespace qm;

namespace {
struct StoreFixture {
  qm::testing::TempDir temp;
  std::filesystem::path dir = temp.path();
  std::filesystem::path packs = dir / "dictionary-packs";
  core::ManualExecutor main, pool;
  std::shared_ptr<settings::SettingsStore> settings;
  std::shared_ptr<dictionary::DictionaryStore> store;
  const dictionary::DictionaryCatalogSource source =
      dictionary::DictionaryCatalogSource::from_url(std::string(dictionary::kBuiltInCatalogUrl));

  StoreFixture() {
    std::filesystem::create_directories(packs);
    settings = std::make_shared<settings::SettingsStore>(main, dir / "settings.json");
    EXPECT_TRUE(dictionary::install_starters_from_catalog(packs, dictionary::bundled_catalog(), {"en"}, nullptr));
    store = std::make_shared<dictionary::DictionaryStore>(main, packs, settings, source, &pool);
    auto opened = dictionary::DictionaryRuntime::open_dir(packs, source);
    EXPECT_TRUE(opened);
    store->replace_runtime(std::make_shared<dictionary::DictionaryRuntime>(std::move(*opened)));
    (void)settings->apply([](settings::SettingsState& s) {
      return s.set_dictionary_card_order({"other", "quimbral-core-en-en", "last"}, "Order for the test.");
    });
    main.run_all();
  }
  void settle() {
    for (int i = 0; i < 3; ++i) {
      pool.run_all();
      main.run_all();
    }
  }
};
}  // namespace

TEST(DictionaryStoreTest, RemovingAPackDropsItFromDiskAndFromTheCardOrder) {
  StoreFixture f;
  qm::testing::LogCapture capture;
  ASSERT_EQ(f.store->dictionary_runtime()->installed_packs.size(), 1u);
  f.store->remove_pack("quimbral-core-en-en", "Quimbral Core English");
  EXPECT_EQ(f.store->state().active_remove(), "quimbral-core-en-en");
  f.store->remove_pack("quimbral-core-en-en", "Quimbral Core English");
  f.store->start_catalog_refresh("Refreshing dictionary catalog.");
  const auto skipped = capture.with_message("Dictionary operation skipped");
  ASSERT_EQ(skipped.size(), 2u);
  EXPECT_EQ(skipped[0].value("user_event"), "Dictionary remove is already running.");
  EXPECT_EQ(skipped[1].value("user_event"), "Wait for the active dictionary remove to finish.");
  f.settle();
  EXPECT_FALSE(f.store->state().active_remove());
  EXPECT_TRUE(f.store->dictionary_runtime()->installed_packs.empty());
  EXPECT_FALSE(std::filesystem::exists(f.packs / "quimbral-core-en-en.quimbraldict"));
  EXPECT_EQ(f.settings->settings().dictionary_card_order, (std::vector<std::string>{"other", "last"}));
  EXPECT_TRUE(capture.contains("Dictionary remove requested"));
}
