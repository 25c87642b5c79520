// The catalog parser on any bytes (the cache file and a server's answer reach it unchecked).
// Whatever it accepts must already hold every rule the install relies on: at least one pack,
// valid and unique ids, lower-case 64-digit digests, RFC 3339 times, no blank required text.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "dictionary/catalog.h"
#include "fuzz_support.h"
#include "qm/dictionary_pack.h"
#include "qm/text.h"

using qm::fuzz::check;

namespace {

bool is_lower_hex64(const std::string& text) {
  if (text.size() != 64) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = qm::fuzz::as_text(data, size);
  const auto packs = qm::dictionary::catalog_from_index_json(text, "fuzz-input.json");
  if (!packs) {
    check(!packs.error().message().empty(), "a refusal without a message");
  } else {
    check(!packs->empty(), "an accepted catalog without packs");
    std::set<std::string> ids;
    for (const auto& pack : *packs) {
      check(qm::dictionary::is_valid_pack_id(pack.id), "an accepted pack id that is not valid");
      check(ids.insert(pack.id).second, "an accepted catalog with a repeated id");
      check(is_lower_hex64(pack.sha256_hex) && is_lower_hex64(pack.compressed_sha256_hex),
            "an accepted digest that is not 64 lower-case hex digits");
      check(qm::dictionary::is_rfc3339(pack.updated_at), "an accepted pack time that is not RFC 3339");
      for (const std::string* value : {&pack.title, &pack.source_language, &pack.target_language, &pack.compressed_download_url}) {
        check(!qm::text::is_blank(*value), "an accepted blank required field");
      }
    }
  }
  (void)qm::dictionary::is_rfc3339(text);
  if (const auto kept = qm::dictionary::non_empty_string(text)) {
    check(!kept->empty() && qm::text::trim(*kept) == *kept, "non_empty_string kept white space or nothing");
  }
  return 0;
}
