#include "test_support.h"

#include <httplib.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <thread>

namespace qm::dictionary::testing {

TempDir::TempDir() {
  path_ = std::filesystem::temp_directory_path() / ("qm-dict-test-" + std::to_string(std::random_device{}()) + "-" +
                                                    std::to_string(reinterpret_cast<std::uintptr_t>(this)));
  std::filesystem::create_directories(path_);
}
TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

struct LoopbackServer::Impl {
  httplib::Server server;
  std::thread thread;
  int port = 0;
  mutable std::mutex mutex;
  std::map<std::string, ServedFile> files;
  std::map<std::string, int> hits;
};

LoopbackServer::LoopbackServer() : impl_(std::make_unique<Impl>()) {
  impl_->server.set_keep_alive_timeout(1);
  impl_->server.Get(R"(/.*)", [impl = impl_.get()](const httplib::Request& request, httplib::Response& response) {
    ServedFile file;
    {
      std::lock_guard lock(impl->mutex);
      ++impl->hits[request.path];
      const auto found = impl->files.find(request.path);
      if (found == impl->files.end()) {
        response.status = 404;
        response.set_content("not found", "text/plain");
        return;
      }
      file = found->second;
    }
    response.status = file.status;
    if (file.chunked) {
      auto body = std::make_shared<std::string>(file.body);
      response.set_chunked_content_provider(file.content_type, [body](std::size_t offset, httplib::DataSink& sink) {
        if (offset >= body->size()) {
          sink.done();
          return true;
        }
        const std::size_t n = std::min<std::size_t>(16384, body->size() - offset);
        return sink.write(body->data() + offset, n);
      });
    } else {
      response.set_content(file.body, file.content_type);
    }
  });
  impl_->port = impl_->server.bind_to_any_port("127.0.0.1");
  impl_->thread = std::thread([impl = impl_.get()] { impl->server.listen_after_bind(); });
  while (!impl_->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

LoopbackServer::~LoopbackServer() {
  impl_->server.stop();
  impl_->thread.join();
}

void LoopbackServer::serve(const std::string& path, ServedFile file) {
  std::lock_guard lock(impl_->mutex);
  impl_->files[path] = std::move(file);
}

std::string LoopbackServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(impl_->port) + path;
}

int LoopbackServer::hits(const std::string& path) const {
  std::lock_guard lock(impl_->mutex);
  const auto found = impl_->hits.find(path);
  return found == impl_->hits.end() ? 0 : found->second;
}

qm::packwriter::PackContents small_contents(const std::string& id, const std::string& title, const std::string& source,
                                    const std::string& target) {
  qm::packwriter::PackContents contents;
  contents.id = id;
  contents.title = title;
  contents.source_language = source;
  contents.target_language = target;
  contents.entries.push_back({1, "word", {{"word", 0}, {"words", 10}}, {{1, "A translation of word.", "noun"}}});
  return contents;
}

PackFixture make_pack_fixture(const std::filesystem::path& dir, const qm::packwriter::PackContents& contents,
                              const std::string& download_url) {
  PackFixture fixture;
  std::filesystem::create_directories(dir);
  fixture.pack_path = dir / (contents.id + ".source.quimbraldict");
  if (auto error = qm::packwriter::write_pack(fixture.pack_path, contents)) throw std::runtime_error(*error);
  fixture.pack_bytes = qm::packwriter::read_file_bytes(fixture.pack_path);
  fixture.compressed = *qm::packwriter::zstd_compress(fixture.pack_bytes, 3);
  auto& pack = fixture.catalog_pack;
  pack.id = contents.id;
  pack.title = contents.title;
  pack.source_language = contents.source_language;
  pack.target_language = contents.target_language;
  pack.size_bytes = fixture.pack_bytes.size();
  pack.sha256_hex = qm::packwriter::sha256_hex(fixture.pack_bytes);
  pack.compressed_size_bytes = fixture.compressed.size();
  pack.compressed_sha256_hex = qm::packwriter::sha256_hex(fixture.compressed);
  pack.compressed_download_url = download_url;
  pack.updated_at = "2026-05-25T00:00:00Z";
  return fixture;
}

std::string catalog_json(const std::vector<DictionaryCatalogPack>& packs, int schema_version) {
  nlohmann::ordered_json doc;
  doc["schema_version"] = schema_version;
  doc["updated_at"] = "2026-05-25T00:00:00Z";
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

void write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

std::string bytes_to_string(const std::vector<unsigned char>& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::vector<std::string> directory_names(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace qm::dictionary::testing
