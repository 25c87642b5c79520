#pragma once
// A history database as a bad sector or a torn write may leave it: one bit flipped in a capture
// time kept in the index on captured_at. Every row still lists and SQLite's quick check finds
// nothing; only the full integrity check sees the rows the index has lost. For the tests of
// targets that link qm_sqlite.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>

#include "qm/sqlite.h"

namespace qm::testing {

// What SQLite's check `pragma` ("quick_check", "integrity_check") says first of `db_path`.
[[nodiscard]] inline std::string history_check_verdict(const std::filesystem::path& db_path, const std::string& pragma) {
  auto db = sqlite::Connection::open(db_path, sqlite::OpenMode::ReadWrite);
  if (!db) return "cannot open: " + db.error().message;
  auto check = db->prepare("PRAGMA " + pragma + "(1)");
  if (!check || !check->step()) return "cannot check";
  auto verdict = check->column_text(0);
  return verdict ? *verdict : "no verdict";
}

// Flips the lowest bit of the second minute digit of the first capture time stored in the root
// page of the index on captured_at (which a store of a few rows fits in). `db_path` is closed,
// with its log written into it. False when that page holds no time.
[[nodiscard]] inline bool flip_a_bit_in_the_time_index(const std::filesystem::path& db_path) {
  std::int64_t root_page = 0;
  std::int64_t page_size = 0;
  {
    auto db = sqlite::Connection::open(db_path, sqlite::OpenMode::ReadWrite);
    if (!db) return false;
    auto root = db->prepare("SELECT rootpage FROM sqlite_schema WHERE name = 'idx_history_entries_captured_at'");
    if (!root || !root->step() || !root->column_int64(0)) return false;
    root_page = *root->column_int64(0);
    auto size = db->prepare("PRAGMA page_size");
    if (!size || !size->step() || !size->column_int64(0)) return false;
    page_size = *size->column_int64(0);
  }
  std::fstream file(db_path, std::ios::in | std::ios::out | std::ios::binary);
  std::string bytes{std::istreambuf_iterator<char>(file), {}};
  const auto page_start = static_cast<std::size_t>((root_page - 1) * page_size);
  if (root_page < 1 || page_start + static_cast<std::size_t>(page_size) > bytes.size()) return false;
  const std::string page = bytes.substr(page_start, static_cast<std::size_t>(page_size));
  std::smatch time;
  if (!std::regex_search(page, time, std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}"))) return false;
  const auto at = page_start + static_cast<std::size_t>(time.position(0)) + 15;
  const char flipped = static_cast<char>(bytes[at] ^ 0x01);
  file.clear();
  file.seekp(static_cast<std::streamoff>(at));
  file.put(flipped);
  return static_cast<bool>(file);
}

}  // namespace qm::testing
