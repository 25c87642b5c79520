#pragma once
// Exporting the whole history to one file: CSV, pretty JSON or an Anki deck package.
//
// The work runs on a background thread with a store of its own (HistoryService::export_to queues
// it). Every format is written to a unique temporary file in the destination's folder and renamed
// over the destination only when complete, so a failed export never damages an older file of the
// same name. An empty history writes nothing and answers "No history entries to export.".
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "history/history_errors.h"
#include "qm/anki_apkg.h"
#include "qm/history_store.h"
#include "qm/result.h"

namespace qm::history {

enum class HistoryExportFormat { Csv, Json, Anki };

inline constexpr std::string_view kNoHistoryToExport = "No history entries to export.";

// "CSV", "JSON", "Anki": the `format` field of the export's log events.
[[nodiscard]] std::string_view history_export_label(HistoryExportFormat format);
// "csv", "json", "apkg".
[[nodiscard]] std::string_view history_export_extension(HistoryExportFormat format);
// What the save dialog proposes: "quimbral-history.{extension}".
[[nodiscard]] std::string history_export_suggested_name(HistoryExportFormat format);
// Where the save dialog starts: $HOME read now; empty (the dialog chooses) when unset or blank.
[[nodiscard]] std::filesystem::path history_export_start_directory();
// The start directory joined with the suggested name (just the name without a home folder).
[[nodiscard]] std::filesystem::path history_export_default_path(HistoryExportFormat format);

struct HistoryExportOutcome {
  std::filesystem::path path;
  std::size_t entry_count = 0;
};
using HistoryExportResult = Result<HistoryExportOutcome, HistoryExportError>;

// The page's notification for a finished export: "Exported {} lookups to {}." with the
// destination's file name, or "Export failed: {}".
[[nodiscard]] std::string history_export_notice(const HistoryExportResult& result);

// Something that went wrong without failing the export (a capture that could not be read).
struct HistoryExportWarning {
  std::filesystem::path path;
  std::string error;
};

// The whole export over `store` (any thread that owns the store). Warnings are appended to
// `warnings`; the caller logs them.
[[nodiscard]] HistoryExportResult export_history(const HistoryStore& store, HistoryExportFormat format,
                                                 const std::filesystem::path& destination,
                                                 std::vector<HistoryExportWarning>& warnings);

// The CSV document: the header row of eleven columns, then one row per entry in the given order;
// a field is quoted only when it holds a comma, a quote or a line break; rows end with "\n".
[[nodiscard]] std::string render_history_csv(const std::vector<HistoryExportEntry>& entries);

// The Anki deck "Quimbral": one note per entry, in the given order, with the entry's capture as
// its media (read whole; a missing or empty file gives none, any other read failure a warning).
[[nodiscard]] anki::AnkiDeckDraft build_history_anki_deck(const std::vector<HistoryEntry>& entries,
                                                          std::vector<HistoryExportWarning>& warnings);

}  // namespace qm::history
