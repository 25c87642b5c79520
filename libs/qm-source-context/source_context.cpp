/*
 * Builds SourceContext values from raw application details. Both ways in collapse the white space
 * of each field, turn blank ids and titles into nullopt, and give no context at all when no name
 * is left.
 */
#include "qm/source_context.h"

#include "qm/text.h"

namespace qm::source_context {

std::optional<std::string> normalize_non_empty(std::string_view text) {
  std::string collapsed = text::collapse_whitespace(text);
  if (collapsed.empty()) return std::nullopt;
  return collapsed;
}

std::optional<std::string> normalize_optional(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return normalize_non_empty(*text);
}

std::optional<SourceContext> SourceContext::make(std::string_view app_name, std::optional<std::string> app_id,
                                                 std::optional<std::string> window_title) {
  auto name = normalize_non_empty(app_name);
  if (!name) return std::nullopt;
  return SourceContext{std::move(*name), normalize_optional(app_id), normalize_optional(window_title)};
}

std::string SourceContext::display_label() const {
  // A title equal to the name would only repeat it, as in "Safari: Safari".
  if (!window_title || *window_title == app_name) return app_name;
  return app_name + ": " + *window_title;
}

std::optional<SourceContext> RawSourceContext::into_source_context() const {
  const std::optional<std::string> id = normalize_optional(app_id);
  std::optional<std::string> name = normalize_optional(app_name);
  if (!name) {
    if (!id) return std::nullopt;
    // Without a name, the id may supply one: "notes.exe" has 9 characters, so its first 5 give
    // "notes".
    const std::string_view i = *id;
    if (i == kOwnAppId) name = "Quimbral";
    else if (i == "com.apple.Safari") name = "Safari";
    else if (i.size() >= 4 && (i.ends_with(".exe") || i.ends_with(".EXE"))) name = std::string(i.substr(0, i.size() - 4));
    else return std::nullopt;
  }
  // A derived name needs this pass too: the id ".exe" leaves an empty name, which ends as nullopt.
  name = normalize_optional(name);
  if (!name) return std::nullopt;
  return SourceContext{std::move(*name), normalize_optional(id), normalize_optional(window_title)};
}

}  // namespace qm::source_context
