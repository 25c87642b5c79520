#pragma once
// Opening the history at start (main thread, once), reading the list again, the sample entries of
// QUIMBRAL_VEXA_HISTORY_FIXTURE, whole-file writes that are never seen half-written, and the
// record that lets the next start remove what a killed export left.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "history/history_state.h"
#include "qm/atomic_file.h"

namespace qm::history {

// root = the settings file's folder / "history". Without a folder ("" or "/") there is no store
// and the message "Settings path has no app data directory.". Removes the image files no row
// names (an interrupted insert's leftovers), seeds the samples into an empty history when
// `sample_fixture` is set, then lists. Never fails: a failure leaves the history unavailable.
// A store holding more rows than it keeps is neither swept nor listed whole: only its newest
// kept entries are read, and `over_limit` leaves the rest to HistoryService::prune_after_start.
[[nodiscard]] HistoryOpenResult open_history_store(const std::filesystem::path& settings_path, bool sample_fixture);
// The same with the history folder itself (when it does not sit beside the settings file).
[[nodiscard]] HistoryOpenResult open_history_store_at(const std::filesystem::path& root, bool sample_fixture);

// The store's list, or the store's failure; a row that does not read is logged by its id.
[[nodiscard]] Result<std::vector<HistoryEntry>, HistoryStoreFailure> reload_history_entries(const HistoryStore& store);
// Logs what a sweep of the files no row names did: the count removed, a failure, the files left.
void log_orphan_sweep(const HistoryResultOf<HistoryCleanup>& swept, std::string_view operation);
// Logs "History entry unreadable" with the row's id and why, when the error came from one row.
void log_unreadable_row(const HistoryError& error, std::string_view operation);

// The four samples, taken relative to `now` (serendipity, ubiquitous, ephemeral, quintessential).
[[nodiscard]] std::vector<NewHistoryEntry> sample_history_entries(HistoryTime now,
                                                                  const std::vector<std::uint8_t>& image_webp);
// Inserts the samples when the history is empty; the count inserted, or the first failure.
[[nodiscard]] HistoryResultOf<std::size_t> seed_sample_history(HistoryStore& store, HistoryTime now);

// Where a running export names its temporary file: the line "{temporary's path}\n" in
// "history-export.txt" of the data folder (the history folder's parent). A killed export leaves
// its temporary in the user's folder and that line in ours, and the next start removes both.
[[nodiscard]] std::filesystem::path export_record_path(const std::filesystem::path& history_root);
// At start, before any export: the temporary the record names, when it is still there, is removed
// (only that file, and only when it is one of our marked temporaries and a regular file of this
// user's: qm::fs::remove_user_folder_temporary), then the record. Logs what it did.
void sweep_killed_export(const std::filesystem::path& record);

// The bytes go to a unique temporary file beside the destination (created exclusively, never
// following a link), which is renamed over it; on failure the temporary is removed and the
// destination is untouched. The temporary is hidden and marked as ours, and the marked ones of
// killed exports are swept from that folder first (the user's folder: see
// qm::fs::user_folder_write_options). While the bytes are written, `record` (unless empty) names
// the temporary (see export_record_path); a record that cannot be written is only a warning.
[[nodiscard]] Result<void, qm::fs::AtomicWriteError> write_export_file(const std::filesystem::path& destination,
                                                                  std::string_view bytes,
                                                                  const std::filesystem::path& record,
                                                                  mode_t mode = 0644);
// write_export_file, its failure as "failed to write history export to {destination}: {reason}"
// or "failed to finish history export to {destination}: {reason}".
[[nodiscard]] Result<void, HistoryExportError> write_atomically(const std::filesystem::path& destination,
                                                                std::string_view bytes,
                                                                const std::filesystem::path& record = {});

}  // namespace qm::history
