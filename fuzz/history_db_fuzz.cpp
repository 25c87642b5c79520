// The history database with any bytes as store.db (seeded with real databases, so mutations are
// damaged SQLite files and hostile rows), driven through every reading and every file-removing
// operation: open, list, export, an insert that prunes the old rows, deletes, the orphan sweep
// and clear. Beyond not crashing: no file outside the history's folders is ever touched, whatever
// file names the rows hold.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "qm/history_entry.h"
#include "qm/history_image.h"
#include "qm/history_store.h"

using qm::fuzz::check;
namespace history = qm::history;
namespace fs = std::filesystem;

namespace {

const std::vector<std::uint8_t>& tiny_webp() {
  static const std::vector<std::uint8_t> bytes = [] {
    const std::vector<std::uint8_t> pixel{12, 34, 56, 255};
    return history::encode_image_webp(1, 1, pixel);
  }();
  return bytes;
}

// Files a row's name could reach with "..", an absolute path or a sibling folder's name.
const std::vector<fs::path>& canaries() {
  static const std::vector<fs::path> paths = [] {
    const fs::path base = qm::fuzz::scratch_dir();
    std::vector<fs::path> made{base / "a.webp", base / "canary" / "b.webp", base / "history-canary" / "c.webp"};
    for (const auto& p : made) {
      fs::create_directories(p.parent_path());
      qm::fuzz::write_file(p, tiny_webp());
    }
    return made;
  }();
  return paths;
}

void exercise(const fs::path& root) {
  auto store = history::HistoryStore::open(root, 2);
  if (!store) {
    (void)store.error().display();
    return;
  }
  std::vector<std::uint64_t> ids{1, 2, 3};
  if (auto listed = store->list_newest_first()) {
    for (const auto& entry : *listed) {
      check(entry.capture_path.parent_path() == root / "capture", "a listed capture path outside its folder");
      check(entry.thumbnail_path.parent_path() == root / "thumbnails", "a listed thumbnail path outside its folder");
      ids.push_back(entry.id);
    }
  }
  (void)store->export_newest_first();

  auto result = history::HistoryResult::dictionary_hit("fuzz", std::nullopt, std::nullopt);
  check(result.has_value(), "the inserted entry's result");
  history::NewHistoryEntry entry;
  entry.id = 4'000'000'000;
  entry.filename = "fuzz-insert.webp";
  entry.width = 1;
  entry.height = 1;
  entry.captured_at = history::HistoryTime(std::chrono::seconds(4'000'000'000));
  entry.monitor_name = "fuzz";
  entry.result = *result;
  entry.source_language = "en";
  entry.target_language = "ru";
  entry.capture_webp = tiny_webp();
  entry.thumbnail_webp = tiny_webp();
  (void)store->insert(entry);

  for (const auto id : ids) (void)store->delete_entry(id);
  (void)store->remove_orphan_files();
  (void)store->clear();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path root = qm::fuzz::scratch_dir() / "history";
  (void)canaries();
  std::error_code ec;
  fs::remove_all(root, ec);
  fs::create_directories(root, ec);
  qm::fuzz::write_file(root / "store.db", {data, size});
  exercise(root);
  for (const auto& p : canaries()) check(fs::exists(p), "a file outside the history's folders was removed");
  return 0;
}
