#pragma once
// The history area's errors: the store's answers (reload, delete, clear) and the export. Each case
// keeps the text the user and the log see, formed when it is raised.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "qm/history_entry.h"

namespace qm::history {

// Why the store could not answer: it is not open (the message "History storage is
// unavailable."), or it failed (the store error's display text).
struct HistoryStoreFailure {
  enum class Kind : std::uint8_t { Unavailable, Store };
  Kind kind = Kind::Store;
  std::string text;
  [[nodiscard]] const std::string& message() const { return text; }

  [[nodiscard]] static HistoryStoreFailure unavailable(std::string message) {
    return {Kind::Unavailable, std::move(message)};
  }
  [[nodiscard]] static HistoryStoreFailure store(const HistoryError& error) { return {Kind::Store, error.display()}; }
};

// Why an export failed: the text the user sees after "Failed to export history: ".
struct HistoryExportError {
  enum class Kind : std::uint8_t {
    Unavailable,      // the store is not open
    Store,            // the store could not be opened or read
    NothingToExport,  // "No history entries to export."
    Serialize,        // the JSON could not be formed
    WriteFile,        // the temporary file could not be written
    FinishFile,       // the temporary could not be renamed over the destination
    WriteAnkiPackage,
  };
  Kind kind = Kind::Store;
  std::string text;
  [[nodiscard]] const std::string& message() const { return text; }

  [[nodiscard]] static HistoryExportError unavailable(std::string message) {
    return {Kind::Unavailable, std::move(message)};
  }
  [[nodiscard]] static HistoryExportError store(const HistoryError& error) { return {Kind::Store, error.display()}; }
  [[nodiscard]] static HistoryExportError nothing_to_export();
  [[nodiscard]] static HistoryExportError serialize(std::string_view error);
  // "failed to write history export to {destination}: {reason}".
  [[nodiscard]] static HistoryExportError write_file(const std::filesystem::path& destination, std::string_view reason);
  // "failed to finish history export to {destination}: {reason}".
  [[nodiscard]] static HistoryExportError finish_file(const std::filesystem::path& destination, std::string_view reason);
  [[nodiscard]] static HistoryExportError write_anki_package(std::string_view error);
};

}  // namespace qm::history
