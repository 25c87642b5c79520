#include <gtest/gtest.h>

#include <filesystem>

#include "core/executor.h"
#include "log/log.h"
#include "dictionary/catalog.h"
#include "dictionary/starter.h"
#include "log_capture.h"
#include "lookup/lookup_flow.h"
#include "platform/fake/fake_screen.h"
#include "platform/permissions.h"
#include "temp_dir.h"

using namespace qm;
using platform::PointF;
using platform::RecognizedLine;
using platform::RecognizedText;

namespace {

// A flow over real stores in a temporary data directory, with the carried starter pack
// installed and scripted screen and recognition services.
struct FlowFixture {
  qm::testing::TempDir temp;
  std::filesystem::path dir = temp.path();
  core::ManualExecutor main, worker;
  std::shared_ptr<settings::SettingsStore> settings;
  std::shared_ptr<dictionary::DictionaryStore> dictionary;
  std::shared_ptr<startup::Startup> startup;
  std::shared_ptr<lookup::LookupFlow> flow;
  std::shared_ptr<platform::LookupServices> services = std::make_shared<platform::LookupServices>();
  platform::FakeDisplaySource* displays = nullptr;
  platform::ScriptedTextRecognizer* recognizer = nullptr;

  FlowFixture() {
    settings = std::make_shared<settings::SettingsStore>(main, dir / "settings.json");
    const auto packs = dir / "dictionary-packs";
    std::filesystem::create_directories(packs);
    EXPECT_TRUE(dictionary::install_starters_from_catalog(packs, dictionary::bundled_catalog(), {"en"}, nullptr));
    dictionary = std::make_shared<dictionary::DictionaryStore>(main, packs, settings,
                                                               dictionary::DictionaryCatalogSource::local_index(packs / "index.json"));
    auto opened = dictionary::DictionaryRuntime::open_dir(
        packs, dictionary::DictionaryCatalogSource::from_url(std::string(dictionary::kBuiltInCatalogUrl)));
    EXPECT_TRUE(opened);
    if (opened) dictionary->replace_runtime(std::make_shared<dictionary::DictionaryRuntime>(std::move(*opened)));
    (void)settings->apply([](settings::SettingsState& s) {
      return s.set_dictionary_card_order({"quimbral-core-en-en"}, "Selected the core pack.");
    });
    auto permissions = std::make_shared<platform::ScriptedPermissionProvider>();
    startup = std::make_shared<startup::Startup>(main, settings, dictionary, std::nullopt, true, std::nullopt, permissions);
    flow = std::make_shared<lookup::LookupFlow>(main, settings, dictionary, nullptr, nullptr, nullptr, startup);
    auto fake_displays = std::make_unique<platform::FakeDisplaySource>();
    fake_displays->displays = std::vector{platform::make_display(1, 0, 0, 1440, 900)};
    fake_displays->pointer = PointF{700, 400};
    displays = fake_displays.get();
    auto fake_recognizer = std::make_unique<platform::ScriptedTextRecognizer>();
    recognizer = fake_recognizer.get();
    services->displays = std::move(fake_displays);
    services->grabber = std::make_unique<platform::FakeScreenGrabber>();
    services->recognizer = std::move(fake_recognizer);
    flow->set_capture_services(services, worker);
    flow->activate();
    worker.run_all();
    main.run_all();
  }
  ~FlowFixture() {
    flow.reset();
  }
  void settle() {
    for (int i = 0; i < 4; ++i) {
      worker.run_all();
      main.run_all();
    }
  }
};

RecognizedText one_word(const char* word) {
  // The crop of a 1440 x 900 display around (700, 400) starts at (540, 310): the pointer is at (160, 90).
  return RecognizedText{{RecognizedLine{word, 0.9f, {{word, 140, 80, 60, 20, 0.9f}}}}};
}

}  // namespace

TEST(LookupFlowTest, TriggerBeforeReadyIsRefused) {
  FlowFixture f;
  qm::testing::LogCapture capture;
  f.flow->trigger_hotkey_lookup(700, 400);
  f.settle();
  const auto skipped = capture.with_message("Lookup trigger skipped");
  ASSERT_EQ(skipped.size(), 1u);
  EXPECT_EQ(skipped[0].value("user_event"), "Hotkey ignored until startup is Ready.");
  EXPECT_TRUE(f.recognizer->requests.empty());
}

TEST(LookupFlowTest, ReadyTriggerFindsTheWordAndItsCards) {
  FlowFixture f;
  f.startup->set_stage(startup::StartupStage::ready(), "test_ready", "Ready for lookup.");
  f.recognizer->answers.push_back(one_word("Booking"));
  f.flow->trigger_hotkey_lookup(700, 400);
  f.settle();
  const auto& run = f.flow->active_run();
  ASSERT_TRUE(run);
  ASSERT_TRUE(run->word());
  EXPECT_EQ(run->word()->term, "Booking");
  EXPECT_EQ(run->state, lookup::LookupRunState::DictionaryFound);
  ASSERT_EQ(run->cards.size(), 1u);
  EXPECT_EQ(run->cards[0].status, qm::dictionary::DictionaryCardStatus::Found);
  EXPECT_EQ(run->cards[0].headword, "book");
}

TEST(LookupFlowTest, ALaterTriggerReplacesTheEarlierOne) {
  FlowFixture f;
  f.startup->set_stage(startup::StartupStage::ready(), "test_ready", "Ready for lookup.");
  f.recognizer->answers.push_back(one_word("first"));
  f.recognizer->answers.push_back(one_word("ran"));
  f.flow->trigger_hotkey_lookup(700, 400);
  f.flow->trigger_hotkey_lookup(700, 400);  // cancels the first before it ran
  f.settle();
  ASSERT_TRUE(f.flow->active_run());
  EXPECT_EQ(f.flow->active_run()->snapshot_id, 2u);
  EXPECT_EQ(f.recognizer->requests.size(), 1u);
}
