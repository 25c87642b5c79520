#include "pack_writer.h"

#include <openssl/evp.h>
#include <sqlite3.h>
#include <zstd.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "qm/text.h"

namespace qm::packwriter {

namespace {

constexpr const char* kSchema =
    "CREATE TABLE meta (\n"
    "  format_version INTEGER NOT NULL,\n"
    "  id TEXT NOT NULL,\n"
    "  title TEXT NOT NULL,\n"
    "  source_language TEXT NOT NULL,\n"
    "  target_language TEXT NOT NULL,\n"
    "  entry_count INTEGER NOT NULL\n"
    ");\n"
    "CREATE TABLE entries (\n"
    "  id INTEGER PRIMARY KEY,\n"
    "  headword TEXT NOT NULL\n"
    ");\n"
    "CREATE TABLE forms (\n"
    "  normalized_form TEXT NOT NULL,\n"
    "  entry_id INTEGER NOT NULL,\n"
    "  priority INTEGER NOT NULL,\n"
    "  FOREIGN KEY (entry_id) REFERENCES entries(id)\n"
    ");\n"
    "CREATE TABLE senses (\n"
    "  entry_id INTEGER NOT NULL,\n"
    "  sense_order INTEGER NOT NULL,\n"
    "  text TEXT NOT NULL,\n"
    "  part_of_speech TEXT,\n"
    "  FOREIGN KEY (entry_id) REFERENCES entries(id)\n"
    ");\n"
    "CREATE INDEX idx_forms_lookup ON forms (normalized_form, priority, entry_id);\n"
    "CREATE INDEX idx_senses_entry_order ON senses (entry_id, sense_order);\n";

struct Db {
  sqlite3* db = nullptr;
  ~Db() { sqlite3_close_v2(db); }
};

struct Stmt {
  sqlite3_stmt* s = nullptr;
  ~Stmt() { sqlite3_finalize(s); }
};

std::string error_of(sqlite3* db) { return db ? sqlite3_errmsg(db) : "out of memory"; }

void bind_text(sqlite3_stmt* s, int i, const std::string& text) {
  sqlite3_bind_text(s, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

}  // namespace

std::optional<std::string> run_sql(const std::filesystem::path& path, const std::string& sql) {
  Db db;
  if (sqlite3_open_v2(path.c_str(), &db.db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) return error_of(db.db);
  char* message = nullptr;
  if (sqlite3_exec(db.db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    std::string text = message ? message : error_of(db.db);
    sqlite3_free(message);
    return text;
  }
  return std::nullopt;
}

std::optional<std::string> write_pack(const std::filesystem::path& path, const PackContents& contents) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  Db db;
  if (sqlite3_open_v2(path.c_str(), &db.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
    return error_of(db.db);
  }
  const auto exec = [&](const char* sql) -> std::optional<std::string> {
    if (sqlite3_exec(db.db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) return error_of(db.db);
    return std::nullopt;
  };
  if (auto e = exec("PRAGMA journal_mode = DELETE; PRAGMA page_size = 4096;")) return e;
  if (auto e = exec("BEGIN")) return e;
  if (auto e = exec(kSchema)) return e;

  Stmt meta, entry, form, sense;
  if (sqlite3_prepare_v2(db.db,
                         "INSERT INTO meta (format_version, id, title, source_language, target_language, entry_count) "
                         "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                         -1, &meta.s, nullptr) != SQLITE_OK ||
      sqlite3_prepare_v2(db.db, "INSERT INTO entries (id, headword) VALUES (?1, ?2)", -1, &entry.s, nullptr) !=
          SQLITE_OK ||
      sqlite3_prepare_v2(db.db, "INSERT INTO forms (normalized_form, entry_id, priority) VALUES (?1, ?2, ?3)", -1,
                         &form.s, nullptr) != SQLITE_OK ||
      sqlite3_prepare_v2(db.db,
                         "INSERT INTO senses (entry_id, sense_order, text, part_of_speech) VALUES (?1, ?2, ?3, ?4)", -1,
                         &sense.s, nullptr) != SQLITE_OK) {
    return error_of(db.db);
  }
  sqlite3_bind_int64(meta.s, 1, contents.format_version);
  bind_text(meta.s, 2, contents.id);
  bind_text(meta.s, 3, contents.title);
  bind_text(meta.s, 4, contents.source_language);
  bind_text(meta.s, 5, contents.target_language);
  sqlite3_bind_int64(meta.s, 6, contents.entry_count.value_or(static_cast<std::int64_t>(contents.entries.size())));
  if (sqlite3_step(meta.s) != SQLITE_DONE) return error_of(db.db);

  for (const auto& e : contents.entries) {
    sqlite3_reset(entry.s);
    sqlite3_bind_int64(entry.s, 1, e.id);
    bind_text(entry.s, 2, e.headword);
    if (sqlite3_step(entry.s) != SQLITE_DONE) return error_of(db.db);
  }
  for (const auto& e : contents.entries) {
    for (const auto& f : e.forms) {
      sqlite3_reset(form.s);
      bind_text(form.s, 1, f.normalized_form);
      sqlite3_bind_int64(form.s, 2, e.id);
      sqlite3_bind_int64(form.s, 3, f.priority);
      if (sqlite3_step(form.s) != SQLITE_DONE) return error_of(db.db);
    }
  }
  for (const auto& e : contents.entries) {
    for (const auto& s : e.senses) {
      sqlite3_reset(sense.s);
      sqlite3_bind_int64(sense.s, 1, e.id);
      sqlite3_bind_int64(sense.s, 2, s.sense_order);
      bind_text(sense.s, 3, s.text);
      if (s.part_of_speech) {
        bind_text(sense.s, 4, *s.part_of_speech);
      } else {
        sqlite3_bind_null(sense.s, 4);
      }
      if (sqlite3_step(sense.s) != SQLITE_DONE) return error_of(db.db);
    }
  }
  if (auto e = exec("COMMIT")) return e;
  return std::nullopt;
}

PackContents core_pack_contents() {
  struct Row {
    const char* headword;
    std::vector<const char*> forms;
    std::vector<std::pair<const char*, const char*>> senses;
  };
  const Row rows[] = {
      {"account",
       {"accounts"},
       {{"A record of money received, spent, or owed.", "noun"},
        {"A profile or identity used to access a service.", "noun"}}},
      {"book",
       {"books", "booked", "booking"},
       {{"A written or printed work made of pages.", "noun"},
        {"To reserve a place, service, or time in advance.", "verb"}}},
      {"context",
       {"contexts"},
       {{"The words, facts, or situation around something that help explain its meaning.", "noun"}}},
      {"run",
       {"runs", "ran", "running"},
       {{"To move quickly on foot.", "verb"}, {"To operate or cause a program, machine, or system to operate.", "verb"}}},
      {"setting",
       {"settings"},
       {{"The place, time, or situation in which something happens.", "noun"},
        {"An option that changes how a device, program, or service behaves.", "noun"}}},
      {"word", {"words"}, {{"A unit of language that carries meaning and can be spoken or written.", "noun"}}},
      {"serendipity",
       {},
       {{"The occurrence of a valuable discovery by chance.", "noun"},
        {"A happy accident that reveals something useful or delightful.", "noun"}}},
  };
  PackContents contents;
  contents.id = "quimbral-core-en-en";
  contents.title = "Quimbral Core English";
  contents.source_language = "en";
  contents.target_language = "en";
  std::int64_t id = 1;
  for (const auto& row : rows) {
    PackEntry entry;
    entry.id = id++;
    entry.headword = row.headword;
    entry.forms.push_back({row.headword, 0});
    for (const char* form : row.forms) entry.forms.push_back({form, 10});
    std::int64_t order = 1;
    for (const auto& [text, pos] : row.senses) entry.senses.push_back({order++, text, std::string(pos)});
    contents.entries.push_back(std::move(entry));
  }
  return contents;
}

std::optional<PackContents> pack_spec_from_json(const std::string& text, std::string& error) {
  try {
    const auto doc = nlohmann::json::parse(text);
    PackContents contents;
    contents.id = doc.at("id").get<std::string>();
    contents.title = doc.at("title").get<std::string>();
    contents.source_language = doc.at("source_language").get<std::string>();
    contents.target_language = doc.at("target_language").get<std::string>();
    std::int64_t id = 1;
    for (const auto& item : doc.at("entries")) {
      PackEntry entry;
      entry.id = id++;
      entry.headword = item.at("headword").get<std::string>();
      entry.forms.push_back({entry.headword, 0});
      if (item.contains("forms")) {
        for (const auto& form : item.at("forms")) entry.forms.push_back({form.get<std::string>(), 10});
      }
      std::int64_t order = 1;
      for (const auto& s : item.at("senses")) {
        PackSense sense;
        sense.sense_order = order++;
        sense.text = s.at("text").get<std::string>();
        if (s.contains("pos")) sense.part_of_speech = s.at("pos").get<std::string>();
        entry.senses.push_back(std::move(sense));
      }
      contents.entries.push_back(std::move(entry));
    }
    return contents;
  } catch (const std::exception& e) {
    error = e.what();
    return std::nullopt;
  }
}

std::vector<unsigned char> read_file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::optional<std::vector<unsigned char>> zstd_compress(const std::vector<unsigned char>& bytes, int level) {
  std::vector<unsigned char> out(ZSTD_compressBound(bytes.size()));
  const std::size_t written = ZSTD_compress(out.data(), out.size(), bytes.data(), bytes.size(), level);
  if (ZSTD_isError(written)) return std::nullopt;
  out.resize(written);
  return out;
}

std::string sha256_hex(const std::vector<unsigned char>& bytes) {
  unsigned char digest[32];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  return qm::text::to_hex({digest, length});
}

}  // namespace qm::packwriter
