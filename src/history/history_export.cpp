/*
 * Turns the stored history into a CSV, JSON or Anki file and supplies the names, paths and notice
 * that go with it. export_history reads the entries, refuses an empty list, forms the whole file
 * in memory and only then writes it, so a failure before the write leaves the destination as it
 * was. CSV and JSON share one read and one write; Anki first builds a deck draft that also takes
 * in the screenshots. A screenshot that cannot be read becomes a warning, while failures of the
 * store, the rendering or the write end the export with a typed error.
 */
#include "history/history_export.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <system_error>

#include "history/history_lifecycle.h"
#include "qm/history_export_json.h"
#include "qm/history_image.h"
#include "qm/language.h"

namespace qm::history {

std::string_view history_export_label(HistoryExportFormat format) {
  switch (format) {
    case HistoryExportFormat::Csv: return "CSV";
    case HistoryExportFormat::Json: return "JSON";
    case HistoryExportFormat::Anki: return "Anki";
  }
  // Only a value outside the enumerators gets here; history_export_extension falls back to CSV as
  // well, so label and file name still agree.
  return "CSV";
}

std::string_view history_export_extension(HistoryExportFormat format) {
  switch (format) {
    case HistoryExportFormat::Csv: return "csv";
    case HistoryExportFormat::Json: return "json";
    case HistoryExportFormat::Anki: return "apkg";
  }
  return "csv";
}

std::string history_export_suggested_name(HistoryExportFormat format) {
  return "quimbral-history." + std::string(history_export_extension(format));
}

std::filesystem::path history_export_start_directory() {
  const char* home = std::getenv("HOME");
  // Unset and empty HOME are treated alike. The empty path tells history_export_default_path to
  // offer the bare file name, which is relative to the working directory.
  if (home == nullptr || *home == '\0') return {};
  return std::filesystem::path(home);
}

std::filesystem::path history_export_default_path(HistoryExportFormat format) {
  const auto start = history_export_start_directory();
  const std::string name = history_export_suggested_name(format);
  // With HOME set to /data, the CSV default is /data/quimbral-history.csv.
  return start.empty() ? std::filesystem::path(name) : start / name;
}

HistoryExportError HistoryExportError::nothing_to_export() {
  return {Kind::NothingToExport, std::string(kNoHistoryToExport)};
}
HistoryExportError HistoryExportError::serialize(std::string_view error) {
  return {Kind::Serialize, "failed to serialize history export: " + std::string(error)};
}
HistoryExportError HistoryExportError::write_file(const std::filesystem::path& destination, std::string_view reason) {
  return {Kind::WriteFile, "failed to write history export to " + destination.string() + ": " + std::string(reason)};
}
HistoryExportError HistoryExportError::finish_file(const std::filesystem::path& destination, std::string_view reason) {
  return {Kind::FinishFile, "failed to finish history export to " + destination.string() + ": " + std::string(reason)};
}
HistoryExportError HistoryExportError::write_anki_package(std::string_view error) {
  return {Kind::WriteAnkiPackage, "failed to write Anki package: " + std::string(error)};
}

std::string history_export_notice(const HistoryExportResult& result) {
  if (!result) return "Export failed: " + result.error().message();
  std::string name = result->path.filename().string();
  // A path that ends in a slash has no file name, so the whole path is shown. Twelve entries
  // written to /data/out.csv read "Exported 12 lookups to out.csv."
  if (name.empty()) name = result->path.string();
  return "Exported " + std::to_string(result->entry_count) + " lookups to " + name + ".";
}

namespace {

// The separator goes only between parts: "a" and "b" with "; " give "a; b", one part stands alone,
// and no parts give an empty string.
std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

// Quotes a field only when it holds a comma, a quote or a line break, and doubles each quote
// inside. The field a"b,c becomes "a""b,c". Without this, such text would split into extra columns
// or rows.
void append_csv_field(std::string& out, std::string_view field) {
  if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
    out += field;
    return;
  }
  out += '"';
  for (const char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

// The fields are views that are read during the call only, so the strings behind them need to live
// no longer than that.
void append_csv_row(std::string& out, const std::vector<std::string_view>& fields) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += ',';
    append_csv_field(out, fields[i]);
  }
  out += '\n';
}

// "May 1, 2024": the capture's UTC date.
std::string anki_date(HistoryTime time) {
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // floor rounds towards the past, so a time before 1970 also lands on its own day; a plain cast
  // would round it up to the next one. The month counts from 1, hence the subtraction: May is 5
  // and takes kMonths[4].
  const std::chrono::year_month_day day{std::chrono::floor<std::chrono::days>(time)};
  return std::string(kMonths[static_cast<unsigned>(day.month()) - 1]) + " " +
         std::to_string(static_cast<unsigned>(day.day())) + ", " + std::to_string(static_cast<int>(day.year()));
}

std::string language_name(std::string_view code) {
  // A code the language table does not know is shown as it stands, so the language pair is never
  // left half empty by a failed lookup.
  const auto* info = language::language_info_for_code(code);
  return info ? std::string(info->english_name) : std::string(code);
}

// Blank means empty or whitespace only. Other text is returned as it is, with any spaces around it
// kept.
std::string blank_to_no_result(const std::string& text) {
  return text.find_first_not_of(" \t\r\n\f\v") == std::string::npos ? std::string("No result") : text;
}

// The capture file, read whole, as the history's image files are read: never through a link at
// its name, never a FIFO or device. Missing or empty: no media and no warning.
std::optional<anki::AnkiMediaDraft> read_capture(const HistoryEntry& entry,
                                                 std::vector<HistoryExportWarning>& warnings) {
  auto bytes = read_stored_image(entry.capture_path);
  if (!bytes) {
    if (bytes.error() == ENOENT) return std::nullopt;
    // Any other failure, such as a refused permission, is reported through warnings, and the note
    // is still exported without its picture.
    warnings.push_back({entry.capture_path, std::generic_category().message(bytes.error())});
    return std::nullopt;
  }
  if (bytes->empty()) return std::nullopt;
  return anki::AnkiMediaDraft{entry.filename, std::move(*bytes)};
}

}  // namespace

std::string render_history_csv(const std::vector<HistoryExportEntry>& entries) {
  std::string out;
  // These eleven names match the row built in the loop by position alone, so a column must be
  // added or moved in both places.
  append_csv_row(out, {"word", "result_kind", "translation", "alternatives", "explanation", "captured_at",
                       "source_app_name", "source_window_title", "ocr_context", "source_language",
                       "target_language"});
  for (const auto& entry : entries) {
    std::string_view kind;
    std::string translation;
    std::string alternatives;
    std::string explanation;
    // A dictionary hit leaves alternatives and explanation empty, but their columns are still
    // written, so every row has the same width.
    if (const auto* hit = std::get_if<DictionaryHit>(&entry.result.value)) {
      kind = "dictionary";
      translation = hit->definition_preview.value_or("");
    } else {
      // Relies on the result being one of two kinds; std::get throws if the variant holds anything
      // else. The Anki deck below makes the same assumption.
      const auto& ai = std::get<AiAnswer>(entry.result.value);
      kind = "ai";
      translation = ai.answer;
      alternatives = join(ai.alternatives, "; ");
      explanation = ai.explanation.value_or("");
    }
    const std::string captured = format_captured_at(entry.captured_at);
    const std::string app = entry.source_context ? entry.source_context->app_name : std::string();
    const std::string title = entry.source_context ? entry.source_context->window_title.value_or("") : std::string();
    const std::string ocr = entry.ocr_context.value_or("");
    append_csv_row(out, {entry.word, kind, translation, alternatives, explanation, captured, app, title, ocr,
                         entry.source_language, entry.target_language});
  }
  return out;
}

anki::AnkiDeckDraft build_history_anki_deck(const std::vector<HistoryEntry>& entries,
                                            std::vector<HistoryExportWarning>& warnings) {
  anki::AnkiDeckDraft deck{"Quimbral", {}};
  deck.notes.reserve(entries.size());
  for (const auto& entry : entries) {
    anki::AnkiNoteDraft note;
    // Built from the entry's id alone, so entry 42 is "history-42" in each export, whatever its
    // position in the list.
    note.key = "history-" + std::to_string(entry.id);
    note.word = entry.result.word();
    if (const auto* hit = std::get_if<DictionaryHit>(&entry.result.value)) {
      // The translation gets the "No result" text when the preview is blank; the dictionary field
      // keeps the preview itself, empty or not.
      note.translation = blank_to_no_result(hit->definition_preview.value_or(""));
      note.dictionary = hit->definition_preview.value_or("");
    } else {
      const auto& ai = std::get<AiAnswer>(entry.result.value);
      note.translation = blank_to_no_result(ai.answer);
      note.alternatives = ai.alternatives;
      note.explanation = ai.explanation.value_or("");
    }
    note.source = entry.source_context ? entry.source_context->display_label() : std::string();
    note.language_pair = language_name(entry.source_language) + " to " + language_name(entry.target_language);
    note.captured_at = anki_date(entry.captured_at);
    note.tags = {"quimbral"};
    // The picture's bytes are loaded here, so the deck holds the screenshots of all exported
    // entries in memory until the package has been formed.
    note.media = read_capture(entry, warnings);
    deck.notes.push_back(std::move(note));
  }
  return deck;
}

HistoryExportResult export_history(const HistoryStore& store, HistoryExportFormat format,
                                   const std::filesystem::path& destination,
                                   std::vector<HistoryExportWarning>& warnings) {
  std::size_t count = 0;
  switch (format) {
    case HistoryExportFormat::Csv:
    case HistoryExportFormat::Json: {
      // The text formats use the store's export rows. Anki below reads the full entries, since it
      // needs the id, file name and capture path.
      auto entries = store.export_newest_first();
      if (!entries) return Err{HistoryExportError::store(entries.error())};
      // Stops before the write, so an existing file at the destination is not replaced by an empty
      // export.
      if (entries->empty()) return Err{HistoryExportError::nothing_to_export()};
      count = entries->size();
      std::string bytes;
      if (format == HistoryExportFormat::Csv) {
        bytes = render_history_csv(*entries);
      } else {
        // Forming the text can throw, for one when a string is not valid UTF-8. It is caught here
        // so that callers see only the typed result.
        try {
          bytes = export_entries_json(*entries).dump(2);
        } catch (const Json::exception& error) {
          return Err{HistoryExportError::serialize(error.what())};
        }
        // The JSON text has no line break at its end; the CSV rows already bring theirs.
        bytes += '\n';
      }
      // The error comes back already typed and is passed on unchanged, unlike in the Anki case.
      if (auto written = write_atomically(destination, bytes, export_record_path(store.root())); !written) {
        return Err{written.error()};
      }
      break;
    }
    case HistoryExportFormat::Anki: {
      auto entries = store.list_newest_first();
      if (!entries) return Err{HistoryExportError::store(entries.error())};
      if (entries->empty()) return Err{HistoryExportError::nothing_to_export()};
      count = entries->size();
      // Warnings are added while the deck is built, so the caller can find some even when the
      // package or the write then fails.
      const anki::AnkiDeckDraft deck = build_history_anki_deck(*entries, warnings);
      auto package = anki::apkg_bytes(deck);
      if (!package) return Err{HistoryExportError::write_anki_package(package.error().message())};
      // Both Anki failures share one error kind. This one puts the destination into the text
      // itself, because write_anki_package takes no path.
      if (auto written = write_export_file(destination, *package, export_record_path(store.root()), anki::kPackageMode);
          !written) {
        return Err{HistoryExportError::write_anki_package(destination.string() + ": " + written.error().system_text())};
      }
      break;
    }
  }
  // The count is of entries, including those exported without their picture.
  return HistoryExportOutcome{destination, count};
}

}  // namespace qm::history
