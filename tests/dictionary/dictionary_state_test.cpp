#include <gtest/gtest.h>

#include "dictionary/dictionary_snapshot.h"
#include "dictionary/dictionary_state.h"

using namespace qm::dictionary;

namespace {

InstalledDictionaryPack pack(std::string id, std::string source, std::string target) {
  return {{id, "Title " + id, std::move(source), std::move(target), 4096}, std::nullopt};
}

std::shared_ptr<const DictionaryRuntime> runtime_of(std::vector<InstalledDictionaryPack> packs) {
  auto runtime = DictionaryRuntime::empty("packs");
  runtime.installed_packs = std::move(packs);
  return std::make_shared<const DictionaryRuntime>(std::move(runtime));
}

}  // namespace

TEST(DictionaryState, SeedOrderIfEmpty) {
  const auto both = runtime_of({pack("de-de", "de", "de"), pack("en-en", "en", "en"), pack("en-ru", "en", "ru")});
  using Kind = SeedOrderOutcome::Kind;
  const struct {
    const char* description;
    std::shared_ptr<const DictionaryRuntime> runtime;
    std::vector<std::string> order;
    std::string source, target;
    SeedOrderOutcome expected;
  } cases[] = {
      {"an order naming an installed pack is kept", both, {"gone", "en-ru"}, "en", "ru", {Kind::Unchanged, {}, {}}},
      {"an order of packs no longer installed counts as empty", both, {"gone"}, "en", "ru",
       {Kind::Seeded, {"en-en", "en-ru"}, std::string(kSeededOrderMessage)}},
      {"no default for the languages: the first installed pack alone",
       runtime_of({pack("de-de", "de", "de")}), {}, "en", "ru",
       {Kind::Seeded, {"de-de"}, std::string(kSeededOrderMessage)}},
      {"nothing installed", runtime_of({}), {}, "en", "ru",
       {Kind::Unavailable, {}, std::string(kNoInstalledDictionariesMessage)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    const DictionaryState state(c.runtime);
    EXPECT_EQ(state.seed_order_if_empty(c.order, c.source, c.target), c.expected);
    EXPECT_EQ(state.runtime(), c.runtime) << "seeding changes nothing";
  }
}

TEST(DictionaryState, OneOperationAtATime) {
  DictionaryState state(runtime_of({pack("en-en", "en", "en")}));
  ASSERT_EQ(state.start_catalog_refresh(), DictionaryStart::Started);
  EXPECT_EQ(state.start_catalog_refresh(), DictionaryStart::RefreshRunning);
  EXPECT_EQ(state.start_remove("en-en"), DictionaryStart::RefreshRunning);
  EXPECT_FALSE(state.active_remove()) << "a refused request changes nothing";

  const auto before = state.runtime();
  const DictionaryFinish failed = state.finish_catalog_refresh(qm::Err{DictionaryRuntimeError{DictionaryRuntimeError::Kind::Network, "offline"}});
  EXPECT_EQ(failed.kind, DictionaryFinish::Kind::Failed);
  EXPECT_EQ(failed.sentence, "Failed to refresh dictionary catalog: offline");
  EXPECT_EQ(state.library_error(), failed.sentence);
  EXPECT_EQ(state.runtime(), before) << "a failure keeps the runtime";
  EXPECT_EQ(state.catalog_refresh_count(), 0u);

  ASSERT_EQ(state.start_remove("en-en"), DictionaryStart::Started);
  EXPECT_FALSE(state.library_error()) << "starting clears the last issue";
  EXPECT_EQ(state.start_remove("en-en"), DictionaryStart::RemoveRunning);
  EXPECT_EQ(state.start_catalog_refresh(), DictionaryStart::RemoveRunning);
  EXPECT_EQ(DictionarySnapshot::from_state(state).busy, true);
  const DictionaryFinish removed = state.finish_remove("Title en-en", DictionaryRuntime::empty("packs"));
  EXPECT_EQ(removed.kind, DictionaryFinish::Kind::Succeeded);
  EXPECT_TRUE(state.runtime()->installed_packs.empty());
  EXPECT_FALSE(state.active_remove());

  ASSERT_EQ(state.start_catalog_refresh(), DictionaryStart::Started);
  const DictionaryFinish refreshed =
      state.finish_catalog_refresh(DictionaryCatalogRefresh{7, *runtime_of({pack("en-ru", "en", "ru")})});
  EXPECT_EQ(refreshed.kind, DictionaryFinish::Kind::Succeeded);
  EXPECT_EQ(refreshed.catalog_count, 7u);
  EXPECT_EQ(state.catalog_refresh_count(), 1u);
  EXPECT_FALSE(state.catalog_refreshing());
}

TEST(DictionarySnapshot, CopiesWhatThePageShows) {
  DictionaryState state(runtime_of({pack("en-en", "en", "en"), pack("en-ru", "en", "ru")}));
  DictionarySnapshot snapshot = DictionarySnapshot::from_state(state);
  ASSERT_EQ(snapshot.installed_packs.size(), 2u);
  EXPECT_EQ(snapshot.installed_packs[1], (InstalledPackSnapshot{"en-ru", "Title en-ru", "en -> ru"}));
  EXPECT_FALSE(snapshot.busy);
  ASSERT_EQ(state.start_remove("en-ru"), DictionaryStart::Started);
  (void)state.finish_remove("Title en-ru", qm::Err{DictionaryRuntimeError{DictionaryRuntimeError::Kind::RemovePack, "busy disk"}});
  snapshot = DictionarySnapshot::from_state(state);
  EXPECT_EQ(snapshot.library_error, "Failed to remove dictionary pack Title en-ru: busy disk");
  EXPECT_EQ(snapshot.installed_packs.size(), 2u);
}
