#pragma once
// Opening the history at start (main thread, once), reading the list again, the sample entries of
// QUIMBRAL_VEXA_HISTORY_FIXTURE, and whole-file writes that are never seen half-written.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "history/history_state.h"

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

// The bytes go to a unique temporary file beside the destination (created exclusively, never
// following a link), which is renamed over it; on failure the temporary is removed and the
// destination is untouched. The temporary is hidden and marked as ours, and the marked ones of
// killed exports are swept from that folder first (the user's folder: see
// qm::fs::user_folder_write_options). "failed to write history export to {destination}: {reason}"
// or "failed to finish history export to {destination}: {reason}".
[[nodiscard]] Result<void, HistoryExportError> write_atomically(const std::filesystem::path& destination,
                                                                std::string_view bytes);

}  // namespace qm::history
