#pragma once
// A small writer of dictionary pack files, declaring the schema exactly as packs published by
// the maker's tooling do. It writes whatever it is given (no validation), so tests can also
// make broken packs; raw SQL can then damage a pack further.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qm::packwriter {

struct PackForm {
  std::string normalized_form;
  std::int64_t priority = 0;
};

struct PackSense {
  std::int64_t sense_order = 0;
  std::string text;
  std::optional<std::string> part_of_speech;
};

struct PackEntry {
  std::int64_t id = 0;
  std::string headword;
  std::vector<PackForm> forms;  // the headword's own form is listed like any other
  std::vector<PackSense> senses;
};

struct PackContents {
  std::int64_t format_version = 1;
  std::string id;
  std::string title;
  std::string source_language;
  std::string target_language;
  std::optional<std::int64_t> entry_count;  // none: the number of entries
  std::vector<PackEntry> entries;
};

// Writes a fresh pack file (an existing file is replaced). Returns an error text on failure.
[[nodiscard]] std::optional<std::string> write_pack(const std::filesystem::path& path, const PackContents& contents);
// Runs SQL statements on an existing file (fixture damage in tests).
[[nodiscard]] std::optional<std::string> run_sql(const std::filesystem::path& path, const std::string& sql);

// The seven-entry English starter pack the program carries.
[[nodiscard]] PackContents core_pack_contents();
// Small test packs of scripts written without spaces, to English, whose headwords contain and
// overlap each other: Japanese (図書, 図書館, 館, 東京, 東京都, 京都, 行く with its form 行った)
// and Simplified Chinese (图书, 图书馆, 馆, 北京, 京都).
[[nodiscard]] PackContents japanese_sample_pack_contents();
[[nodiscard]] PackContents chinese_sample_pack_contents();
// An English pack of WordNet's size for benchmarks: headwords "word1" to "word<entries>", each
// with its plural as a form and two senses.
[[nodiscard]] PackContents synthetic_pack_contents(const std::string& id, std::int64_t entries);
// A pack description read from JSON: {"id":…, "title":…, "source_language":…,
// "target_language":…, "entries":[{"headword":…, "forms":[…], "senses":[{"text":…,"pos":…}]}]}.
// Forms get priority 10, the headword itself 0; ids and sense orders are numbered from 1.
[[nodiscard]] std::optional<PackContents> pack_spec_from_json(const std::string& text, std::string& error);

[[nodiscard]] std::vector<unsigned char> read_file_bytes(const std::filesystem::path& path);
[[nodiscard]] std::optional<std::vector<unsigned char>> zstd_compress(const std::vector<unsigned char>& bytes, int level);
[[nodiscard]] std::string sha256_hex(const std::vector<unsigned char>& bytes);

}  // namespace qm::packwriter
