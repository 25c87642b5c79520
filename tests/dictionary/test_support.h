#pragma once
// Fixtures for dictionary tests: a temporary directory, packs made with the pack writer, and a
// loopback HTTP server (127.0.0.1 only) that serves fixed bodies.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dictionary/catalog.h"
#include "pack_writer.h"

namespace qm::dictionary::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

struct ServedFile {
  int status = 200;
  std::string body;
  std::string content_type = "application/octet-stream";
  bool chunked = false;  // no Content-Length, so only the receiver can bound the size
};

class LoopbackServer {
 public:
  LoopbackServer();
  ~LoopbackServer();
  void serve(const std::string& path, ServedFile file);
  [[nodiscard]] std::string url(const std::string& path) const;
  [[nodiscard]] int hits(const std::string& path) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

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
void write_text(const std::filesystem::path& path, const std::string& text);
[[nodiscard]] std::string read_text(const std::filesystem::path& path);
[[nodiscard]] std::string bytes_to_string(const std::vector<unsigned char>& bytes);
[[nodiscard]] std::vector<std::string> directory_names(const std::filesystem::path& dir);

}  // namespace qm::dictionary::testing
