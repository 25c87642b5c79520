/*
 * Picks the catalog source from two optional settings: a development root that is not blank wins,
 * then a URL, then the built-in address; values are trimmed, but not checked to exist.
 */
#include "dictionary/catalog_source.h"

#include "qm/text.h"

namespace qm::dictionary {

DictionaryCatalogSource DictionaryCatalogSource::from_env(const std::optional<std::string>& dev_root,
                                                          const std::optional<std::string>& catalog_url) {
  if (dev_root && !qm::text::is_blank(*dev_root)) {
    return {LocalCatalog{std::filesystem::path(std::string(qm::text::trim(*dev_root))) / "index.json"}};
  }
  if (catalog_url && !qm::text::is_blank(*catalog_url)) return {RemoteCatalog{std::string(qm::text::trim(*catalog_url))}};
  return {RemoteCatalog{kBuiltInCatalogUrl}};
}

}  // namespace qm::dictionary
