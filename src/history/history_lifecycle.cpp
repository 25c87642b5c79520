/*
 * Opens the history at start and writes export files so that the next start can tidy up after a
 * killed one. Opening keeps a fixed order: the killed export's temporary, the store, the files no
 * row names, the samples, then the list. An export and the next start share one piece of state,
 * the record file: a guard object writes it and unlinks it around the export, and the sweep at
 * opening reads it. That sweep must therefore run before this process exports anything, or it
 * would take a live temporary for a dead one.
 */
#include "history/history_lifecycle.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>

#include "log/log.h"
#include "qm/atomic_file.h"
#include "qm/read_file.h"

namespace qm::history {

namespace {
constexpr std::string_view kHistoryLifecycleLog = "quimbral_desktop_vexa::history::lifecycle";
// A path, and room to spare; anything longer is not a record this program wrote.
constexpr std::size_t kExportRecordCap = 64 * 1024;

// The steady clock does not follow changes of the wall clock, so the difference is not negative
// and the unsigned cast holds.
std::uint64_t lifecycle_elapsed_ms(std::chrono::steady_clock::time_point since) {
  return std::uint64_t(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count());
}

struct Sample {
  const char* word;
  // Picks the factory in sample_history_entries; `alternatives` and `explanation` are passed on
  // only when this is true.
  bool ai_answer;
  const char* text;  // the answer or the definition preview
  std::vector<std::string> alternatives;
  std::optional<std::string> explanation;
  const char* app_name;
  const char* app_id;
  std::optional<std::string> window_title;
  // Subtracted from `now` to give captured_at: 7200 is two hours ago, 1036800 is twelve days ago.
  std::int64_t age_seconds;
  const char* source_language;
  const char* target_language;
};

const std::vector<Sample>& samples() {
  // Built on the first call and kept. Ages rise down the list, so the samples are produced and
  // inserted newest first.
  static const std::vector<Sample> all = {
      {"serendipity", false, "A valuable discovery made by accident.", {}, std::nullopt, "Safari", "com.apple.Safari",
       "Research notes", 7200, "en", "ru"},
      {"ubiquitous", true, "повсеместный", {"вездесущий"}, "Present or found everywhere at the same time.", "Mail",
       "com.apple.mail", std::nullopt, 93600, "en", "ru"},
      {"ephemeral", false, "Lasting for a very short time.", {}, std::nullopt, "Safari", "com.apple.Safari",
       "Word of the day", 259200, "en", "de"},
      {"quintessential", true, "wesenhaft", {}, "Representing the most perfect example of a quality.", "Notes",
       "com.apple.Notes", std::nullopt, 1036800, "en", "de"},
  };
  return all;
}
}  // namespace

void log_orphan_sweep(const HistoryResultOf<HistoryCleanup>& swept, std::string_view operation) {
  if (!swept) {
    log::warn(kHistoryLifecycleLog, "History orphan file sweep failed",
              {{"operation", operation}, {"error", swept.error().display()}});
  } else {
    // A sweep that removed nothing logs no count, which keeps ordinary starts quiet.
    if (swept->files_removed > 0) {
      log::info(kHistoryLifecycleLog, "History orphan files removed",
                {{"operation", operation}, {"count", swept->files_removed}});
    }
    // Warnings come with a sweep that succeeded: a file left behind does not turn it into a
    // failure.
    for (const auto& warning : swept->warnings) {
      log::warn(kHistoryLifecycleLog, "History orphan file sweep left a file", {{"operation", operation}, {"error", warning}});
    }
  }
}

void log_unreadable_row(const HistoryError& error, std::string_view operation) {
  // An error without a row id concerns more than one row, and reporting it is left to the caller.
  if (!error.entry_id) return;
  log::warn(kHistoryLifecycleLog, "History entry unreadable",
            {{"operation", operation}, {"entry_id", *error.entry_id}, {"error", error.display()}});
}

Result<std::vector<HistoryEntry>, HistoryStoreFailure> reload_history_entries(const HistoryStore& store) {
  auto entries = store.list_newest_first();
  if (!entries) {
    log_unreadable_row(entries.error(), "history_reload");
    return Err{HistoryStoreFailure::store(entries.error())};
  }
  return std::move(*entries);
}

std::vector<NewHistoryEntry> sample_history_entries(HistoryTime now, const std::vector<std::uint8_t>& image_webp) {
  std::vector<NewHistoryEntry> entries;
  std::uint64_t index = 0;
  for (const Sample& s : samples()) {
    NewHistoryEntry entry;
    entry.captured_at = now - std::chrono::seconds(s.age_seconds);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(entry.captured_at.time_since_epoch()).count();
    // The id is the capture time in milliseconds plus the sample's position. A time before 1970
    // counts as 0, and the position then keeps such samples apart: with `now` at the epoch itself
    // the ids are 0, 1, 2 and 3.
    const std::uint64_t number = (millis < 0 ? 0 : std::uint64_t(millis)) + index++;
    entry.id = number;
    entry.filename = "lookup-" + std::to_string(number) + ".webp";
    // The size is stated here and not read from `image_webp`, so the caller's picture has to be 96
    // by 54, as seed_sample_history's is. The cursor sits at its centre.
    entry.width = 96;
    entry.height = 54;
    entry.cursor_x = 48.0;
    entry.cursor_y = 27.0;
    entry.monitor_name = "Fixture Display";
    auto result = s.ai_answer ? HistoryResult::ai_answer(s.word, s.text, s.alternatives, s.explanation, std::nullopt)
                              : HistoryResult::dictionary_hit(s.word, std::string(s.text), std::nullopt);
    // The constants above always build.
    entry.result = std::move(result).value();
    entry.source_context = SourceContext::make(s.app_name, std::string(s.app_id), s.window_title);
    entry.source_language = s.source_language;
    entry.target_language = s.target_language;
    entry.capture_webp = image_webp;
    entry.thumbnail_webp = image_webp;
    entries.push_back(std::move(entry));
  }
  return entries;
}

HistoryResultOf<std::size_t> seed_sample_history(HistoryStore& store, HistoryTime now) {
  auto existing = store.list_newest_first();
  // A history that cannot be listed is not taken for an empty one, so no samples are added to it.
  if (!existing) return Err{std::move(existing).error()};
  if (!existing->empty()) return std::size_t{0};
  // Four zero bytes a pixel, 20736 in all: a fully transparent picture.
  const std::vector<std::uint8_t> transparent(96 * 4 * 54, 0);
  const std::vector<std::uint8_t> image = encode_image_webp(96, 54, transparent);
  std::size_t inserted = 0;
  for (const auto& entry : sample_history_entries(now, image)) {
    auto done = store.insert(entry);
    // Nothing is undone here: samples inserted before the failure are left as they are, and their
    // count is not returned.
    if (!done) return Err{std::move(done).error()};
    ++inserted;
  }
  return inserted;
}

HistoryOpenResult open_history_store(const std::filesystem::path& settings_path, bool sample_fixture) {
  // "/" has no relative part and is turned away with "". A bare "settings.json" passes: its parent
  // is empty, so the history becomes "history" under the working directory.
  if (settings_path.empty() || !settings_path.has_relative_path()) {
    log::error(kHistoryLifecycleLog, "History store has no app data directory",
               {{"operation", "history_open"}, {"settings_path", settings_path.string()}});
    return {{}, std::nullopt, "Settings path has no app data directory."};
  }
  return open_history_store_at(settings_path.parent_path() / "history", sample_fixture);
}

HistoryOpenResult open_history_store_at(const std::filesystem::path& root, bool sample_fixture) {
  const auto started = std::chrono::steady_clock::now();
  // Once at start, before any export of this run, so the temporary it names is a killed one's.
  sweep_killed_export(export_record_path(root));
  // The export sweep above has already run, so it happens even when the store does not open.
  auto store = HistoryStore::open(root, kHistoryMaxEntries);
  if (!store) {
    log::error(kHistoryLifecycleLog, "History store failed to open",
               {{"operation", "history_open"},
                {"path", root.string()},
                {"elapsed_ms", lifecycle_elapsed_ms(started)},
                {"error", store.error().display()}});
    return {{}, std::nullopt, store.error().display()};
  }

  // A store over its limit is swept with its pruning after start, which reads every file name
  // anyway; the sweep at open would cost as much as the rows beyond the limit.
  const bool over_limit = [&] {
    auto count = store->count_entries();
    // A store holding exactly the limit is full, not over it. A count that fails also answers
    // false, and opening goes on with the sweep and the whole list.
    return count && *count > kHistoryMaxEntries;
  }();
  if (!over_limit) log_orphan_sweep(store->remove_orphan_files(), "history_open");

  // Seeding comes before the list is read, so new samples are in the result. A failed seed is only
  // logged and does not stop the opening.
  if (sample_fixture) {
    const auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
    auto seeded = seed_sample_history(*store, now);
    if (!seeded) {
      log::warn(kHistoryLifecycleLog, "Sample history fixture seed failed",
                {{"operation", "history_fixture_seed"}, {"error", seeded.error().display()}});
    } else if (*seeded > 0) {
      log::info(kHistoryLifecycleLog, "Seeded sample history fixture",
                {{"operation", "history_fixture_seed"}, {"entry_count", *seeded}});
    }
  }

  // Only the newest rows the store keeps are read, so a store far over its limit opens as fast
  // as a full one; prune_after_start takes the others away once start-up is over.
  auto entries = over_limit ? store->list_newest_first(kHistoryMaxEntries) : store->list_newest_first();
  if (!entries) {
    log_unreadable_row(entries.error(), "history_open");
    log::error(kHistoryLifecycleLog, "History entries failed to load",
               {{"operation", "history_open"},
                {"path", root.string()},
                {"elapsed_ms", lifecycle_elapsed_ms(started)},
                {"error", entries.error().display()}});
    // The store did open, so it is handed back together with the message, although the list is
    // empty.
    return {{}, std::move(*store), entries.error().display(), over_limit};
  }
  log::info(kHistoryLifecycleLog, "History store opened",
            {{"operation", "history_open"},
             {"path", root.string()},
             {"elapsed_ms", lifecycle_elapsed_ms(started)},
             {"entry_count", entries->size()}});
  if (over_limit) {
    log::info(kHistoryLifecycleLog, "History store holds more entries than it keeps",
              {{"operation", "history_open"}, {"limit", kHistoryMaxEntries}});
  }
  return {std::move(*entries), std::move(*store), std::nullopt, over_limit};
}

std::filesystem::path export_record_path(const std::filesystem::path& history_root) {
  // The root must come without a trailing slash: the parent of "/data/history" is "/data", but
  // that of "/data/history/" is "/data/history", which would put the record inside the history
  // folder.
  return history_root.parent_path() / "history-export.txt";
}

void sweep_killed_export(const std::filesystem::path& record) {
  auto line = fs::read_regular_file(record, kExportRecordCap, fs::LastLink::Refuse);
  if (!line) {
    if (line.error() == ENOENT) return;  // no export was running
    // An unreadable record names nothing that could be removed, so it is dropped and the next
    // start does not meet it again.
    log::warn(kHistoryLifecycleLog, "History export record unreadable",
              {{"operation", "history_export_sweep"}, {"path", record.string()},
               {"error", std::generic_category().message(line.error())}});
    (void)::unlink(record.c_str());  // a link goes, never what it names
    return;
  }
  std::string named = std::move(*line);
  // Takes off the one line break ExportRecord adds. The text is not split into lines, so a path
  // that itself holds a line break, such as "a\nb", comes back whole.
  if (named.ends_with('\n')) named.pop_back();
  const std::filesystem::path temporary(named);
  // The record is removed after each of these outcomes, so a refused file is warned about once and
  // not at every start.
  switch (fs::remove_user_folder_temporary(temporary)) {
    case fs::NamedTemporaryRemoval::Removed:
      log::info(kHistoryLifecycleLog, "Removed the temporary file of a killed history export",
                {{"operation", "history_export_sweep"}, {"path", temporary.string()}});
      break;
    case fs::NamedTemporaryRemoval::Missing: break;  // the export finished, or the user removed it
    case fs::NamedTemporaryRemoval::Refused:
      log::warn(kHistoryLifecycleLog, "Left a file the history export record names",
                {{"operation", "history_export_sweep"},
                 {"path", temporary.string()},
                 {"reason", "not a temporary file of this user's exports"}});
      break;
  }
  (void)::unlink(record.c_str());
}

namespace {

// The line naming the temporary, from its creation until it is renamed away or removed.
class ExportRecord {
 public:
  ExportRecord(std::filesystem::path record, const std::filesystem::path& temporary) : record_(std::move(record)) {
    // An empty path switches the guard off: nothing is written here and the destructor unlinks
    // nothing. This is what write_atomically's default record leads to.
    if (record_.empty()) return;
    fs::AtomicWriteOptions options;
    options.mode = 0600;
    options.flush_folder = false;  // a record lost to a power cut costs one hidden file, no data
    // Written atomically, so that a kill during this step does not leave a record holding half a
    // path.
    auto written = fs::write_file_atomically(record_, temporary.string() + "\n", options);
    if (!written) {
      log::warn(kHistoryLifecycleLog, "History export record not written",
                {{"operation", "history_export"}, {"path", record_.string()}, {"error", written.error().system_text()}});
      // Clearing the path stops the destructor from unlinking a record this object did not write.
      // The export itself goes on.
      record_.clear();
    }
  }
  // With a copy, the first of the two to be destroyed would unlink the record while the export was
  // still running.
  ExportRecord(const ExportRecord&) = delete;
  ExportRecord& operator=(const ExportRecord&) = delete;
  ~ExportRecord() {
    if (!record_.empty()) (void)::unlink(record_.c_str());
  }

 private:
  // Empty when there is no record to remove.
  std::filesystem::path record_;
};

}  // namespace

Result<void, fs::AtomicWriteError> write_export_file(const std::filesystem::path& destination, std::string_view bytes,
                                                    const std::filesystem::path& record, mode_t mode) {
  // The user's own folder: what a killed export left there is swept, and ours stays hidden.
  (void)fs::sweep_user_folder_temporaries(destination.parent_path().empty() ? "." : destination.parent_path());
  // Declared first, so that it goes last: the record outlives the temporary it names.
  std::optional<ExportRecord> named;
  // The temporary is created before the record because its unique name is known only then. A kill
  // between the two leaves a file no record names; the folder sweep above is what finds it, at a
  // later export to the same folder.
  auto file = fs::AtomicFile::create(destination, fs::user_folder_write_options(destination, mode));
  if (!file) return Err{std::move(file).error()};
  std::error_code ignored;
  // Made absolute because the next start may have another working directory. With the error code
  // passed, a failure gives an empty path instead of throwing.
  named.emplace(record, std::filesystem::absolute(file->temporary_path(), ignored));
  // On a failed write the locals go in reverse order: `file` first, which removes the temporary,
  // then `named`, which unlinks the record.
  if (auto written = file->write(bytes); !written) return written;
  // The rename happens inside commit, before either local is destroyed, so the record still stands
  // for as long as the temporary may exist.
  return file->commit();
}

Result<void, HistoryExportError> write_atomically(const std::filesystem::path& destination, std::string_view bytes,
                                                  const std::filesystem::path& record) {
  auto written = write_export_file(destination, bytes, record);
  if (written) return {};
  const auto& error = written.error();
  // Only a failed rename is worded as "finish"; at that point the bytes were already written.
  // Creating the temporary and the other steps are worded as "write".
  if (error.kind == fs::AtomicWriteError::Kind::Rename) {
    return Err{HistoryExportError::finish_file(destination, error.system_text())};
  }
  return Err{HistoryExportError::write_file(destination, error.system_text())};
}

}  // namespace qm::history
