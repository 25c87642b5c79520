#pragma once
// The dictionary catalog: where it comes from, its checks, its cache in `catalog-cache`, and the
// one-pack catalog built into the program.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qm/result.h"
#include "dictionary/errors.h"

namespace qm::dictionary {

struct DictionaryCatalogPack {
  std::string id;
  std::string title;
  std::string source_language;
  std::string target_language;
  std::uint64_t size_bytes = 0;
  std::string sha256_hex;  // lower case once read (the install compares lower-case digests)
  std::uint64_t compressed_size_bytes = 0;
  std::string compressed_sha256_hex;  // lower case once read
  std::string compressed_download_url;
  std::string updated_at;
  bool operator==(const DictionaryCatalogPack&) const = default;
};

struct DictionaryCatalogIndex {
  std::uint32_t schema_version = 1;
  std::string updated_at;
  std::vector<DictionaryCatalogPack> packs;
};

struct DictionaryCatalogSource {
  enum class Kind { LocalIndex, Url };
  Kind kind = Kind::Url;
  std::filesystem::path path;  // LocalIndex
  std::string url;             // Url

  static DictionaryCatalogSource local_index(std::filesystem::path path) { return {Kind::LocalIndex, std::move(path), {}}; }
  static DictionaryCatalogSource from_url(std::string url) { return {Kind::Url, {}, std::move(url)}; }
  static DictionaryCatalogSource from_env(const std::optional<std::string>& dev_root,
                                          const std::optional<std::string>& catalog_url);
  // Pack addresses naming local files are honoured only from a catalog that is itself local.
  [[nodiscard]] bool allows_local_pack_addresses() const;
  bool operator==(const DictionaryCatalogSource&) const = default;
};

inline constexpr std::string_view kBuiltInCatalogUrl = "https://downloads.quimbral.com/dictionaries/releases/index.json";
inline constexpr std::string_view kCarriedPackDownloadUrl =
    "https://downloads.quimbral.com/dictionaries/quimbral-core-en-en.quimbraldict.zst";
inline constexpr std::string_view kCarriedPackUpdatedAt = "2026-05-25T00:00:00Z";

using CatalogResult = Result<std::vector<DictionaryCatalogPack>, DictionaryRuntimeError>;

[[nodiscard]] std::vector<DictionaryCatalogPack> bundled_catalog();
// The catalog a runtime opens with; never uses the network. A damaged cache is reported as a
// warning and the built-in catalog is used until a fetch rewrites it.
[[nodiscard]] CatalogResult load_catalog_for_open(const std::filesystem::path& packs_dir,
                                                  const DictionaryCatalogSource& source);
// A real catalog is a few kilobytes; a body or file past this is refused ("catalog is larger
// than 4 MiB" from the network, EFBIG from a file) rather than held in memory.
inline constexpr std::size_t kMaxCatalogBytes = 4 * 1024 * 1024;
[[nodiscard]] CatalogResult load_catalog_from_active_source(const DictionaryCatalogSource& source);
[[nodiscard]] CatalogResult load_catalog_from_path(const std::filesystem::path& path);
[[nodiscard]] CatalogResult catalog_from_index_json(std::string_view text, std::string_view origin);
[[nodiscard]] Result<void, DictionaryRuntimeError> save_catalog_cache(const std::filesystem::path& packs_dir,
                                                                      const std::vector<DictionaryCatalogPack>& packs);
[[nodiscard]] Result<void, DictionaryRuntimeError> write_catalog_cache_atomic(const std::filesystem::path& final_path,
                                                                              std::string_view bytes);

// The folder of the catalog cache: the one set once at start (the program's cache folder), or
// "catalog-cache" in the packs folder when none was set.
void keep_catalog_cache_in(const std::filesystem::path& dir);
[[nodiscard]] std::filesystem::path catalog_cache_dir(const std::filesystem::path& packs_dir);

// RFC 3339 date-time ("2026-05-25T00:00:00Z", fractions and numeric offsets allowed).
[[nodiscard]] bool is_rfc3339(std::string_view text);
// The text trimmed of Unicode white space, or none when nothing is left.
[[nodiscard]] std::optional<std::string> non_empty_string(std::string_view text);
// The current UTC time in whole seconds, "YYYY-MM-DDTHH:MM:SSZ".
[[nodiscard]] std::string utc_now_rfc3339();

}  // namespace qm::dictionary
