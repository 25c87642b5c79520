#pragma once
// The Lookup page's edits of the dictionary card order, beside the dictionary snapshot. Each
// reads the saved order afresh, then either saves the new order through the settings or records
// the refusal without saving. The order is a setting and the edits a rule of the dictionary
// state, so the program's own adapter implements them. Main thread only.
#include <cstdint>
#include <string>
#include <vector>

#include "dictionary/dictionary_snapshot.h"

namespace qm::dictionary {

class CardOrderCommands {
 public:
  virtual ~CardOrderCommands() = default;
  // A drop of `dragged_id`'s row on `target_id`'s row.
  virtual void reorder_card(const std::string& dragged_id, const std::string& target_id) = 0;
  // The handle's accessible increment (+1, later) and decrement (-1, earlier).
  virtual void move_card_by_offset(const std::string& id, std::int64_t offset) = 0;
  virtual void remove_card(const std::string& id) = 0;
  virtual void add_card(const std::string& id) = 0;
  // The installed dictionaries not in the saved order, for the picker.
  [[nodiscard]] virtual std::vector<DictionaryPickerOptionSnapshot> picker_options() const = 0;
};

}  // namespace qm::dictionary
