#pragma once
// Runs apkg_check.py (Python's zipfile and sqlite3) over a package, given the deck it was made
// from: the checker works every id, escape and name out again on its own.
#include <filesystem>
#include <string>

#include "qm/anki_apkg.h"

namespace qm::anki::testing {

struct CheckerAnswer {
  int exit_code = -1;
  std::string output;
};

[[nodiscard]] CheckerAnswer check_package(const std::filesystem::path& package, const AnkiDeckDraft& deck);

}  // namespace qm::anki::testing
