#include "history/history_export.h"

#include <cstdlib>

namespace qm::history {

std::string_view history_export_label(HistoryExportFormat format) {
  switch (format) {
    case HistoryExportFormat::Csv: return "CSV";
    case HistoryExportFormat::Json: return "JSON";
    case HistoryExportFormat::Anki: return "Anki";
  }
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
  if (home == nullptr || *home == '\0') return {};
  return std::filesystem::path(home);
}

std::filesystem::path history_export_default_path(HistoryExportFormat format) {
  const auto start = history_export_start_directory();
  const std::string name = history_export_suggested_name(format);
  return start.empty() ? std::filesystem::path(name) : start / name;
}

std::string history_export_notice(const HistoryExportResult& result) {
  if (!result) return "Export failed: " + result.error();
  std::string name = result->path.filename().string();
  if (name.empty()) name = result->path.string();
  return "Exported " + std::to_string(result->entry_count) + " lookups to " + name + ".";
}

HistoryExportResult export_history(const HistoryStore&, HistoryExportFormat, const std::filesystem::path&,
                                   std::vector<HistoryExportWarning>&) {
  return Err{std::string(kNoHistoryToExport)};
}

std::string render_history_csv(const std::vector<HistoryExportEntry>&) { return {}; }

anki::AnkiDeckDraft build_history_anki_deck(const std::vector<HistoryEntry>&, std::vector<HistoryExportWarning>&) {
  return {"Quimbral", {}};
}

}  // namespace qm::history
