/*
 * Builds the data the dictionary tests run on, in steps that can be chained: small_contents
 * describes a pack, make_pack_fixture writes it and derives a matching catalog entry, and
 * catalog_json turns such entries into the text of a catalog. The remaining helpers convert bytes
 * to a string and list a folder.
 */
#include "test_support.h"

#include <atomic>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <thread>

namespace qm::dictionary::testing {

qm::packwriter::PackContents small_contents(const std::string& id, const std::string& title, const std::string& source,
                                    const std::string& target) {
  qm::packwriter::PackContents contents;
  contents.id = id;
  contents.title = title;
  contents.source_language = source;
  contents.target_language = target;
  // Both word and words lead to this one entry. The sense text is the same for any language pair,
  // so tests that must tell packs apart overwrite it.
  contents.entries.push_back({1, "word", {{"word", 0}, {"words", 10}}, {{1, "A translation of word.", "noun"}}});
  return contents;
}

PackFixture make_pack_fixture(const std::filesystem::path& dir, const qm::packwriter::PackContents& contents,
                              const std::string& download_url) {
  PackFixture fixture;
  std::filesystem::create_directories(dir);
  fixture.pack_path = dir / (contents.id + ".source.quimbraldict");
  // Failure is thrown because this function returns a value, and the ASSERT macros work only in
  // functions that return void.
  if (auto error = qm::packwriter::write_pack(fixture.pack_path, contents)) throw std::runtime_error(*error);
  fixture.pack_bytes = qm::packwriter::read_file_bytes(fixture.pack_path);
  fixture.compressed = *qm::packwriter::zstd_compress(fixture.pack_bytes, 3);
  auto& pack = fixture.catalog_pack;
  pack.id = contents.id;
  pack.title = contents.title;
  pack.source_language = contents.source_language;
  pack.target_language = contents.target_language;
  // Sizes and hashes are taken from the bytes just read and compressed, so the entry fits the
  // files exactly; a test that needs a mismatch has to change the fixture afterwards.
  pack.size_bytes = fixture.pack_bytes.size();
  pack.sha256_hex = qm::packwriter::sha256_hex(fixture.pack_bytes);
  pack.compressed_size_bytes = fixture.compressed.size();
  pack.compressed_sha256_hex = qm::packwriter::sha256_hex(fixture.compressed);
  pack.compressed_download_url = download_url;
  pack.updated_at = "2026-05-25T00:00:00Z";
  return fixture;
}

std::string catalog_json(const std::vector<DictionaryCatalogPack>& packs, int schema_version) {
  // The ordered type keeps keys as inserted, so equal input gives equal text.
  nlohmann::ordered_json doc;
  doc["schema_version"] = schema_version;
  doc["updated_at"] = "2026-05-25T00:00:00Z";
  // Set explicitly so that an empty list is written as an empty array and not left out.
  doc["packs"] = nlohmann::ordered_json::array();
  for (const auto& p : packs) {
    nlohmann::ordered_json o;
    o["id"] = p.id;
    o["title"] = p.title;
    o["source_language"] = p.source_language;
    o["target_language"] = p.target_language;
    o["size_bytes"] = p.size_bytes;
    o["sha256_hex"] = p.sha256_hex;
    o["compressed_size_bytes"] = p.compressed_size_bytes;
    o["compressed_sha256_hex"] = p.compressed_sha256_hex;
    o["compressed_download_url"] = p.compressed_download_url;
    o["updated_at"] = p.updated_at;
    doc["packs"].push_back(o);
  }
  return doc.dump(2);
}

std::string bytes_to_string(const std::vector<unsigned char>& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::vector<std::string> directory_names(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  // With the error code, a missing folder gives an empty list instead of an exception. The sort is
  // needed because directory iteration has no defined order.
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace qm::dictionary::testing
