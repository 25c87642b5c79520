#include <algorithm>

#include "qm/dictionary_pack.h"
#include "qm/sqlite.h"

namespace qm::dictionary {
namespace {

using FormsResult = Result<std::vector<std::string>, DictionaryPackError>;

FormsResult query_known_forms(sqlite::Connection& db, const std::vector<std::string>& normalized_forms) {
  std::vector<std::string> forms = normalized_forms;
  std::sort(forms.begin(), forms.end());
  forms.erase(std::unique(forms.begin(), forms.end()), forms.end());
  std::erase(forms, std::string());
  std::vector<std::string> known;
  if (forms.empty()) return known;
  // SQLite's smallest limit on host parameters is 999; a longer set is asked in slices of it.
  constexpr std::size_t kSlice = 999;
  const auto error = [](sqlite::Error e) { return Err{DictionaryPackError::sqlite(std::move(e.message))}; };
  for (std::size_t first = 0; first < forms.size(); first += kSlice) {
    const std::size_t count = std::min(kSlice, forms.size() - first);
    std::string sql = "SELECT DISTINCT normalized_form FROM forms WHERE normalized_form IN (?";
    for (std::size_t i = 1; i < count; ++i) sql += ",?";
    sql += ")";
    auto statement = db.prepare(sql);
    if (!statement) return error(std::move(statement).error());
    for (std::size_t i = 0; i < count; ++i)
      if (auto bound = statement->bind_text(int(i + 1), forms[first + i]); !bound) return error(std::move(bound).error());
    for (;;) {
      auto step = statement->step();
      if (!step) return error(std::move(step).error());
      if (*step == sqlite::Step::Done) break;
      auto form = statement->column_text(0);
      if (!form) return error(std::move(form).error());
      known.push_back(std::move(*form));
    }
  }
  return known;
}

}  // namespace

FormsResult DictionaryPack::known_forms(const std::vector<std::string>& normalized_forms) {
  return query_known_forms(db_, normalized_forms);
}

FormsResult known_forms_at(const std::filesystem::path& path, const std::vector<std::string>& normalized_forms) {
  // Opened as every pack is (read-only, plain path, no writes), but without the metadata checks:
  // the one query either reads the forms index or fails, and a failure only answers nothing.
  auto db = sqlite::Connection::open(path, sqlite::OpenMode::ReadOnly, sqlite::Names::Plain);
  if (!db) return Err{DictionaryPackError::sqlite(std::move(db).error().message)};
  if (auto pragma = db->exec("PRAGMA query_only = ON;"); !pragma)
    return Err{DictionaryPackError::sqlite(std::move(pragma).error().message)};
  return query_known_forms(*db, normalized_forms);
}

}  // namespace qm::dictionary
