#pragma once
// Fixtures for dictionary tests: packs made with the pack writer, their catalog entries and
// file helpers, beside the shared temporary directory and loopback server.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dictionary/catalog.h"
#include "files.h"
#include "loopback_server.h"
#include "pack_writer.h"
#include "temp_dir.h"

namespace qm::dictionary::testing {

using qm::testing::LoopbackServer;
using qm::testing::ServedFile;
using qm::testing::TempDir;

// A pack file and its compressed form, with the catalog entry that describes both.
struct PackFixture {
  std::filesystem::path pack_path;
  std::vector<unsigned char> pack_bytes;
  std::vector<unsigned char> compressed;
  DictionaryCatalogPack catalog_pack;
};

[[nodiscard]] PackFixture make_pack_fixture(const std::filesystem::path& dir, const qm::packwriter::PackContents& contents,
                                            const std::string& download_url);
[[nodiscard]] qm::packwriter::PackContents small_contents(const std::string& id, const std::string& title,
                                                  const std::string& source, const std::string& target);
[[nodiscard]] std::string catalog_json(const std::vector<DictionaryCatalogPack>& packs, int schema_version = 1);
using qm::testing::read_file;
using qm::testing::write_file;
[[nodiscard]] std::string bytes_to_string(const std::vector<unsigned char>& bytes);
[[nodiscard]] std::vector<std::string> directory_names(const std::filesystem::path& dir);

}  // namespace qm::dictionary::testing
