#pragma once
// DictionaryRuntimeError: the error of the whole dictionary runtime (catalog, install, starter,
// remove and refresh). Each case has one fixed message; the text is formed when it is raised.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "qm/dictionary_pack.h"

namespace qm::dictionary {

struct DictionaryRuntimeError {
  enum class Kind : std::uint8_t {
    ReadPackDir = 0,
    CreatePackDir = 1,
    WriteStarterPack = 2,
    InstallStarterPack = 3,
    ValidateStarterPack = 4,
    ReadCatalog = 5,
    ParseCatalog = 6,
    WriteCatalogCache = 7,
    MoveCatalogCache = 8,
    SerializeCatalogCache = 9,
    CatalogSchemaVersion = 10,
    EmptyCatalog = 11,
    InvalidCatalogField = 12,
    InvalidCatalogPackField = 13,
    NoStarterPacks = 14,
    MissingCatalogPack = 15,
    Network = 16,
    HashPack = 17,
    SizeMismatch = 18,
    HashMismatch = 19,
    DecodePack = 20,
    RemovePack = 21,
    // The catalog's host could not be reached at all (no network, a name that does not resolve,
    // a refused connection, a time-out), as opposed to an answer that was refused or damaged.
    CatalogUnreachable = 22,
  };
  Kind kind;
  std::string text;
  [[nodiscard]] const std::string& message() const { return text; }

  using path = std::filesystem::path;
  static DictionaryRuntimeError read_pack_dir(const path& p, std::string_view error);
  static DictionaryRuntimeError create_pack_dir(const path& p, std::string_view error);
  static DictionaryRuntimeError write_starter_pack(const path& p, std::string_view error);
  static DictionaryRuntimeError install_starter_pack(const path& from, const path& to, std::string_view error);
  static DictionaryRuntimeError validate_starter_pack(const path& p, const DictionaryPackError& error);
  static DictionaryRuntimeError read_catalog(std::string_view origin, std::string_view error);
  static DictionaryRuntimeError parse_catalog(std::string_view origin, std::string_view error);
  static DictionaryRuntimeError write_catalog_cache(const path& p, std::string_view error);
  static DictionaryRuntimeError move_catalog_cache(const path& from, const path& to, std::string_view error);
  static DictionaryRuntimeError serialize_catalog_cache(std::string_view error);
  static DictionaryRuntimeError catalog_schema_version(std::string_view origin, std::uint64_t found);
  static DictionaryRuntimeError empty_catalog(std::string_view origin);
  static DictionaryRuntimeError invalid_catalog_field(std::string_view origin, std::string_view field);
  static DictionaryRuntimeError invalid_catalog_pack_field(std::string_view id, std::string_view field);
  static DictionaryRuntimeError no_starter_packs(const std::vector<std::string>& languages);
  static DictionaryRuntimeError missing_catalog_pack(std::string_view id);
  static DictionaryRuntimeError network(std::string_view url, std::string_view error);
  // The same text as network(): the log keeps the transfer's own words.
  static DictionaryRuntimeError catalog_unreachable(std::string_view url, std::string_view error);
  static DictionaryRuntimeError hash_pack(const path& p, std::string_view error);
  static DictionaryRuntimeError size_mismatch(std::string_view id, const path& p, std::uint64_t expected,
                                              std::uint64_t actual);
  static DictionaryRuntimeError hash_mismatch(std::string_view id, const path& p, std::string_view expected,
                                              std::string_view actual);
  static DictionaryRuntimeError decode_pack(const path& from, const path& to, std::string_view error);
  static DictionaryRuntimeError remove_pack(const path& p, std::string_view error);
};

// The system's text for an errno value.
[[nodiscard]] std::string io_error_text(int error_number);

}  // namespace qm::dictionary
