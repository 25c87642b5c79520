// qm-fuzz-seeds CORPUS_DIR: writes the binary seeds of the corpora that need real files made by
// the program's own writers (dictionary packs, history databases, zstd streams, WebP pictures),
// so they can be made again after a format change. The text seeds are kept by hand. Files are
// named "seed-…" and replaced; other corpus files are left alone.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "pack_writer.h"
#include "qm/history_entry.h"
#include "qm/history_image.h"
#include "qm/history_store.h"

namespace fs = std::filesystem;
namespace history = qm::history;

namespace {

bool ok = true;

void report(const std::optional<std::string>& error, const std::string& what) {
  if (!error) return;
  std::fprintf(stderr, "qm-fuzz-seeds: %s: %s\n", what.c_str(), error->c_str());
  ok = false;
}

void write_bytes(const fs::path& path, const std::vector<unsigned char>& prefix, const std::vector<unsigned char>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    std::fprintf(stderr, "qm-fuzz-seeds: cannot write %s\n", path.c_str());
    ok = false;
    return;
  }
  std::fwrite(prefix.data(), 1, prefix.size(), f);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// Small pages keep a seed to a few kilobytes, so mutations land on structure more often.
void shrink(const fs::path& db) {
  report(qm::packwriter::run_sql(db, "PRAGMA journal_mode = DELETE; PRAGMA page_size = 512; VACUUM;"), "shrink " + db.string());
}

qm::packwriter::PackContents tiny_pack() {
  qm::packwriter::PackContents pack;
  pack.id = "tiny-en-ru";
  pack.title = "Tiny";
  pack.source_language = "en";
  pack.target_language = "ru";
  pack.entries.push_back({1, "run", {{"run", 0}, {"runs", 10}}, {{1, "бежать", "verb"}, {2, "пробег", "noun"}}});
  pack.entries.push_back({2, "account", {{"account", 0}}, {{1, "счёт", std::nullopt}}});
  return pack;
}

void packs(const fs::path& corpus) {
  const fs::path dir = corpus / "pack";
  fs::create_directories(dir);
  const auto core = dir / "seed-core.quimbraldict";
  report(qm::packwriter::write_pack(core, qm::packwriter::core_pack_contents()), "core pack");
  shrink(core);
  const auto tiny = dir / "seed-tiny.quimbraldict";
  report(qm::packwriter::write_pack(tiny, tiny_pack()), "tiny pack");
  shrink(tiny);
  // Ones the validation refuses at each of its later steps, so mutations start past the earlier.
  auto miscounted = tiny_pack();
  miscounted.entry_count = 5;
  const auto bad_count = dir / "seed-bad-count.quimbraldict";
  report(qm::packwriter::write_pack(bad_count, miscounted), "miscounted pack");
  shrink(bad_count);
  const auto dangling = dir / "seed-dangling-sense.quimbraldict";
  report(qm::packwriter::write_pack(dangling, tiny_pack()), "dangling pack");
  report(qm::packwriter::run_sql(dangling, "INSERT INTO senses (entry_id, sense_order, text) VALUES (9, 1, 'x');"), "dangle");
  shrink(dangling);

  // The zstd corpus: a hostile-mode input is an even first byte and then the stream.
  const fs::path zdir = corpus / "zstd";
  fs::create_directories(zdir);
  const auto tiny_bytes = qm::packwriter::read_file_bytes(tiny);
  if (auto z = qm::packwriter::zstd_compress(tiny_bytes, 3)) write_bytes(zdir / "seed-tiny-pack.zst", {0}, *z);
  if (auto z = qm::packwriter::zstd_compress({'q', 'u', 'i', 'm', 'b', 'r', 'a', 'l'}, 1)) {
    write_bytes(zdir / "seed-short.zst", {2}, *z);
  }
  // Round-trip inputs: odd first byte, level, repeats, options, then the bytes.
  write_bytes(zdir / "seed-roundtrip-pack", {1, 8, 3, 0}, tiny_bytes);
  write_bytes(zdir / "seed-roundtrip-text", {1, 0, 63, 15},
              {'T', 'h', 'e', ' ', 'w', 'o', 'r', 'd', ' ', 'i', 's', ' ', 's', 'e', 'r', 'e', 'n', 'd', 'i', 'p'});
}

void history_databases(const fs::path& corpus) {
  const fs::path dir = corpus / "history_db";
  fs::create_directories(dir);
  const fs::path work = fs::temp_directory_path() / ("qm-fuzz-seeds-" + std::to_string(::getpid()));
  fs::remove_all(work);
  const std::vector<std::uint8_t> pixels{1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255, 10, 11, 12, 255};
  const auto webp = history::encode_image_webp(2, 2, pixels);
  {
    auto store = history::HistoryStore::open(work / "empty", 50);
    if (!store) report(store.error().display(), "empty history");
  }
  {
    auto store = history::HistoryStore::open(work / "full", 50);
    if (!store) {
      report(store.error().display(), "history");
    } else {
      const auto hit = history::HistoryResult::dictionary_hit("serendipity", "A happy accident.",
                                                              history::Json::parse(R"({"cards":[{"headword":"serendipity"}]})"));
      const auto ai = history::HistoryResult::ai_answer("run", "бежать", {"бег", "запуск"}, "A verb of motion.", std::nullopt);
      history::NewHistoryEntry a;
      a.id = 1;
      a.filename = "first.webp";
      a.width = 2;
      a.height = 2;
      a.cursor_x = 1.5;
      a.cursor_y = 0.5;
      a.captured_at = history::HistoryTime(std::chrono::seconds(1'780'000'000));
      a.monitor_name = "HDMI-1";
      a.result = *hit;
      a.source_context = history::SourceContext::make("Firefox", "firefox", "Reading — Firefox");
      a.ocr_context = "a happy [[serendipity]] indeed";
      a.source_language = "en";
      a.target_language = "ru";
      a.capture_webp = webp;
      a.thumbnail_webp = webp;
      auto b = a;
      b.id = 2;
      b.filename = "second.webp";
      b.captured_at += std::chrono::milliseconds(1500);
      b.result = *ai;
      b.source_context = std::nullopt;
      b.ocr_context = std::nullopt;
      if (auto r = store->insert(a); !r) report(r.error().display(), "insert");
      if (auto r = store->insert(b); !r) report(r.error().display(), "insert");
    }
  }
  for (const char* name : {"empty", "full"}) {
    const auto db = work / name / "store.db";
    shrink(db);
    const auto bytes = qm::packwriter::read_file_bytes(db);
    write_bytes(dir / (std::string("seed-") + name + ".db"), {}, bytes);
  }
  fs::remove_all(work);

  // A WebP picture for the history records' image case (selector 4).
  write_bytes(corpus / "history_records" / "seed-image.webp", {4}, webp);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: qm-fuzz-seeds CORPUS_DIR\n");
    return 2;
  }
  const fs::path corpus = argv[1];
  fs::create_directories(corpus / "history_records");
  packs(corpus);
  history_databases(corpus);
  return ok ? 0 : 1;
}
