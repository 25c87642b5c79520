#pragma once
// The Lookup page's edits of the dictionary card order, which need the dictionary state as well
// as the settings: move, drop, remove and add, each read from the saved order at the moment of
// the edit. A new order is saved through the settings
// store; a refusal of the dictionary state is logged with its text and saves nothing. Main
// thread only.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "dictionary/card_order_commands.h"
#include "dictionary/dictionary_snapshot.h"
#include "dictionary/dictionary_state.h"
#include "settings/settings_store.h"

namespace qm::boot {

class LookupCardEdits final : public dictionary::CardOrderCommands {
 public:
  using DictionaryStateSource = std::function<const dictionary::DictionaryState&()>;
  LookupCardEdits(settings::SettingsStore& settings, DictionaryStateSource dictionary)
      : settings_(settings), dictionary_(std::move(dictionary)) {}

  void reorder_card(const std::string& dragged_id, const std::string& target_id) override;
  void move_card_by_offset(const std::string& id, std::int64_t offset) override;
  void remove_card(const std::string& id) override;
  void add_card(const std::string& id) override;
  [[nodiscard]] std::vector<dictionary::DictionaryPickerOptionSnapshot> picker_options() const override;
  // Saves a new order (the settings store records an unchanged one without saving) or logs the
  // refusal; true only when a new order was saved.
  bool apply(const dictionary::DictionaryOrderEdit& edit);

 private:
  [[nodiscard]] const std::vector<std::string>& saved_order() const { return settings_.settings().dictionary_card_order; }

  settings::SettingsStore& settings_;
  DictionaryStateSource dictionary_;
};

}  // namespace qm::boot
