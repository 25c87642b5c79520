#include "dictionary/dictionary_state.h"

namespace qm::dictionary {

void DictionaryState::replace_runtime(std::shared_ptr<const DictionaryRuntime> runtime) {
  if (runtime) runtime_ = std::move(runtime);
}

DictionaryStart DictionaryState::start_catalog_refresh() {
  if (active_remove_) return DictionaryStart::RemoveRunning;
  if (catalog_refreshing_) return DictionaryStart::RefreshRunning;
  catalog_refreshing_ = true;
  library_error_.reset();
  return DictionaryStart::Started;
}

DictionaryStart DictionaryState::start_remove(const std::string& pack_id) {
  if (active_remove_) return DictionaryStart::RemoveRunning;
  if (catalog_refreshing_) return DictionaryStart::RefreshRunning;
  active_remove_ = pack_id;
  library_error_.reset();
  return DictionaryStart::Started;
}

DictionaryFinish DictionaryState::finish_catalog_refresh(Result<DictionaryCatalogRefresh, DictionaryRuntimeError> result) {
  catalog_refreshing_ = false;
  if (!result) {
    std::string sentence = "Failed to refresh dictionary catalog: " + result.error().message();
    library_error_ = sentence;
    return {DictionaryFinish::Kind::Failed, std::move(sentence), 0};
  }
  const std::size_t count = result->catalog_count;
  runtime_ = std::make_shared<const DictionaryRuntime>(std::move(result->runtime));
  ++catalog_refresh_count_;
  library_error_.reset();
  return {DictionaryFinish::Kind::Succeeded, {}, count};
}

DictionaryFinish DictionaryState::finish_remove(const std::string& title,
                                                Result<DictionaryRuntime, DictionaryRuntimeError> result) {
  active_remove_.reset();
  if (!result) {
    std::string sentence = "Failed to remove dictionary pack " + title + ": " + result.error().message();
    library_error_ = sentence;
    return {DictionaryFinish::Kind::Failed, std::move(sentence), 0};
  }
  runtime_ = std::make_shared<const DictionaryRuntime>(std::move(*result));
  library_error_.reset();
  return {DictionaryFinish::Kind::Succeeded, {}, 0};
}

SeedOrderOutcome DictionaryState::seed_order_if_empty(const std::vector<std::string>& order,
                                                      const std::string& source_language,
                                                      const std::string& target_language) const {
  if (!runtime_->normalize_dictionary_order(order).empty()) return {SeedOrderOutcome::Kind::Unchanged, {}, {}};
  if (runtime_->installed_packs.empty()) {
    return {SeedOrderOutcome::Kind::Unavailable, {}, std::string(kNoInstalledDictionariesMessage)};
  }
  auto seeded = runtime_->default_dictionary_order(source_language, target_language);
  if (seeded.empty()) seeded.push_back(runtime_->installed_packs.front().record.id);
  return {SeedOrderOutcome::Kind::Seeded, std::move(seeded), std::string(kSeededOrderMessage)};
}

}  // namespace qm::dictionary
