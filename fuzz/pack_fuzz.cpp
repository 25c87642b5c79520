// A dictionary pack file with any bytes (seeded with real packs, so the mutations are damaged
// SQLite files), opened both ways and looked up. Beyond not crashing: a match always has
// entries. (Sense order is SQLite's ORDER BY, which ranks a damaged pack's non-integer orders by
// type, so it is not checked against the integers read back.)
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_support.h"
#include "qm/dictionary_pack.h"
#include "qm/dictionary_pack_probe.h"

using qm::fuzz::check;

namespace {

// The headwords and forms of the seed packs, and terms that normalise to nothing.
constexpr std::string_view kTerms[] = {"account", "Books", "context", "run", "setting", "words", "serendipity", "a",
                                       "  ", ""};

void look_up_all(qm::dictionary::DictionaryPack& pack) {
  for (const std::string_view term : kTerms) {
    const auto found = pack.lookup(term);
    if (!found || !found->has_value()) continue;
    const auto& lookup = **found;
    check(!lookup.entries.empty(), "a match without entries");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto path = qm::fuzz::scratch_dir() / "fuzz-pack.quimbraldict";
  qm::fuzz::write_file(path, {data, size});
  // Rewritten files keep the name; the remembered validation must not stand in for a new one.
  qm::dictionary::clear_validation_cache();
  if (auto pack = qm::dictionary::DictionaryPack::open(path)) {
    check(qm::dictionary::is_valid_pack_id(pack->meta().id), "a validated pack with an invalid id");
    check(pack->meta().entry_count >= 0, "a validated pack with a negative entry count");
    look_up_all(*pack);
  } else {
    check(!pack.error().message().empty(), "a refusal without a message");
  }
  if (auto trusted = qm::dictionary::DictionaryPack::open_trusted(path)) look_up_all(*trusted);
  return 0;
}
