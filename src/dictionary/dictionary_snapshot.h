#pragma once
// What the Dictionary page draws: a plain copy of the dictionary state, made at each store
// notification. Keep it as long as needed; it holds no reference to the store.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qm::dictionary {

class DictionaryState;

// One installed pack as the page lists it: its title, "{source} -> {target}" and its Remove.
struct InstalledPackSnapshot {
  std::string id;
  std::string title;
  std::string language_pair_label;
  bool operator==(const InstalledPackSnapshot&) const = default;
};

struct DictionarySnapshot {
  std::vector<InstalledPackSnapshot> installed_packs;  // in installed order
  std::optional<std::string> library_error;
  bool catalog_refreshing = false;
  // A remove or a refresh runs: no other operation can start, so its buttons are disabled.
  bool busy = false;
  // Successful refreshes in this run; while 0, entering the page starts one.
  std::uint64_t catalog_refresh_count = 0;

  [[nodiscard]] static DictionarySnapshot from_state(const DictionaryState& state);
  bool operator==(const DictionarySnapshot&) const = default;
};

}  // namespace qm::dictionary
