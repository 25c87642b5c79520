#pragma once
// The front application and its focused window at the moment of a lookup. A context always has a
// name; where none can be found the whole context is absent.
#include <optional>
#include <string>
#include <string_view>

namespace qm::source_context {

// The identifier this program reports for itself; a context with it and no name is "Quimbral".
inline constexpr std::string_view kOwnAppId = "quimbral";

// Splits at every run of Unicode white space, drops empty pieces and joins the rest with one
// space. Nothing left: none.
[[nodiscard]] std::optional<std::string> normalize_non_empty(std::string_view text);
[[nodiscard]] std::optional<std::string> normalize_optional(const std::optional<std::string>& text);

struct SourceContext {
  std::string app_name;  // never empty, normalised
  std::optional<std::string> app_id;
  std::optional<std::string> window_title;

  [[nodiscard]] static std::optional<SourceContext> make(std::string_view app_name,
                                                         std::optional<std::string> app_id,
                                                         std::optional<std::string> window_title);
  // The name alone when the title is absent or equal to it byte for byte, else "{name}: {title}".
  [[nodiscard]] std::string display_label() const;
  bool operator==(const SourceContext&) const = default;
};

// The platform's reading exactly as given, before normalisation.
struct RawSourceContext {
  std::optional<std::string> app_name;
  std::optional<std::string> app_id;
  std::optional<std::string> window_title;

  // Without a name, one is derived from the id: our own id gives "Quimbral", "com.apple.Safari"
  // gives "Safari", "X.exe" / "X.EXE" give "X"; any other id gives no context.
  [[nodiscard]] std::optional<SourceContext> into_source_context() const;
};

}  // namespace qm::source_context
