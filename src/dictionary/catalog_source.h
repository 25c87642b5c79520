#pragma once
// Where the dictionary catalog is read from.
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

namespace qm::dictionary {

inline constexpr const char* kBuiltInCatalogUrl = "https://downloads.quimbral.app/dictionaries/index.json";

struct LocalCatalog {
  std::filesystem::path index_file;
  bool operator==(const LocalCatalog&) const = default;
};
struct RemoteCatalog {
  std::string url;
  bool operator==(const RemoteCatalog&) const = default;
};

struct DictionaryCatalogSource {
  std::variant<LocalCatalog, RemoteCatalog> source;

  // A non-blank development root gives its index.json; else a non-blank URL; else the built-in.
  [[nodiscard]] static DictionaryCatalogSource from_env(const std::optional<std::string>& dev_root,
                                                        const std::optional<std::string>& catalog_url);
  bool operator==(const DictionaryCatalogSource&) const = default;
};

}  // namespace qm::dictionary
