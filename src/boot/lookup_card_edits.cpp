/*
 * Each edit asks the dictionary state to work out a new order from the saved one and passes the
 * answer to apply, the one place that saves or logs. No order is cached here, so successive edits
 * and the picker options start from what the settings hold at that moment.
 */
#include "boot/lookup_card_edits.h"

#include "log/log.h"

namespace qm::boot {
namespace {
constexpr const char* kLookupCardEditsLog = "quimbral_desktop_vexa::ui::main_window";
}

void LookupCardEdits::reorder_card(const std::string& dragged_id, const std::string& target_id) {
  (void)apply(dictionary_().move_order_to_target(saved_order(), dragged_id, target_id));
}

void LookupCardEdits::move_card_by_offset(const std::string& id, std::int64_t offset) {
  (void)apply(dictionary_().move_order_by_offset(saved_order(), id, offset));
}

void LookupCardEdits::remove_card(const std::string& id) { (void)apply(dictionary_().remove_from_order(saved_order(), id)); }

void LookupCardEdits::add_card(const std::string& id) { (void)apply(dictionary_().add_to_order(saved_order(), id)); }

std::vector<dictionary::DictionaryPickerOptionSnapshot> LookupCardEdits::picker_options() const {
  return dictionary_().available_dictionary_picker_options(saved_order());
}

// The result tells whether an order was saved; the card commands above drop it because their
// interface returns nothing.
bool LookupCardEdits::apply(const dictionary::DictionaryOrderEdit& edit) {
  switch (edit.kind) {
    case dictionary::DictionaryOrderEdit::Kind::Changed:
      return settings_.apply([order = edit.order, sentence = edit.sentence](settings::SettingsState& state) {
        return state.set_dictionary_card_order(order, sentence);
      });
    case dictionary::DictionaryOrderEdit::Kind::Refused:
      qm::log::info(kLookupCardEditsLog, "Selected dictionary order change noted without save",
                    {{"operation", "dictionary_order_change"}, {"user_event", edit.sentence}});
      return false;
  }
  // Reached only if kind holds neither enumerator; nothing is saved then.
  return false;
}

}  // namespace qm::boot
