/*
 * Gathers hints about the user's languages from the X server's keyboard settings and from locale
 * variables. The two class methods only fetch raw text and hand it to parsing functions that touch
 * neither the server nor the environment themselves. Nothing is cached: each keyboard query opens
 * and closes its own X connection, and any failure on the way gives an empty list.
 */
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/user_locale_linux.h"

namespace qm::platform {

namespace {

// Keeps empty parts, so positions stay meaningful: "us,,ru" gives "us", "", "ru", and an empty
// text gives one empty part.
std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const auto end = text.find(separator, start);
    parts.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

}  // namespace

std::vector<std::string> parse_xkb_rules_names(std::string_view property) {
  // Fields are NUL-terminated; a missing tail counts as empty fields.
  const std::vector<std::string> fields = split(property, '\0');
  // Layouts are the third field and variants the fourth. With "us,de" and ",nodeadkeys" the result
  // is "us", "de(nodeadkeys)".
  const std::string layouts = fields.size() > 2 ? fields[2] : std::string();
  const std::string variants = fields.size() > 3 ? fields[3] : std::string();
  if (trimmed(layouts).empty()) return {};
  const auto layout_list = split(layouts, ',');
  const auto variant_list = split(variants, ',');
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < layout_list.size(); ++i) {
    std::string layout = trimmed(layout_list[i]);
    // An empty layout is skipped together with the variant at its index, so later pairs stay
    // aligned; a variant list that is too short means no variant.
    if (layout.empty()) continue;
    const std::string variant = i < variant_list.size() ? trimmed(variant_list[i]) : std::string();
    if (!variant.empty()) layout += "(" + variant + ")";
    ids.push_back(std::move(layout));
  }
  return ids;
}

std::vector<std::string> preferred_languages_from_environment(
    const std::function<std::optional<std::string>(const char*)>& getenv) {
  std::vector<std::string> languages;
  if (auto language = getenv("LANGUAGE")) {
    for (auto& entry : split(*language, ':')) {
      std::string value = trimmed(entry);
      if (!value.empty()) languages.push_back(std::move(value));
    }
  }
  // These add to the LANGUAGE entries and do not replace them, and duplicates are kept: LANGUAGE
  // "de:en" with LC_ALL "de" gives "de", "en", "de".
  for (const char* name : {"LC_ALL", "LC_MESSAGES"}) {
    if (auto value = getenv(name)) {
      std::string text = trimmed(*value);
      if (!text.empty()) languages.push_back(std::move(text));
    }
  }
  return languages;
}

std::vector<std::string> LinuxUserLocaleSource::keyboard_input_sources() {
  int screen_number = 0;
  std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)> connection(
      xcb_connect(display_.empty() ? nullptr : display_.c_str(), &screen_number), xcb_disconnect);
  // xcb_connect reports failure through an error state on the object it returns, and that object
  // must be disconnected too, hence the owner around it from the start.
  if (!connection || xcb_connection_has_error(connection.get())) return {};

  const xcb_setup_t* setup = xcb_get_setup(connection.get());
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
  // screen_number is the screen named by the display string; the iterator has to be stepped to it
  // one screen at a time.
  for (int i = 0; i < screen_number && screens.rem; ++i) xcb_screen_next(&screens);
  if (!screens.rem) return {};
  const xcb_window_t root = screens.data->root;

  static constexpr char kName[] = "_XKB_RULES_NAMES";
  // The 1 asks only for an existing atom, so a server that never saw the name answers
  // XCB_ATOM_NONE and no new atom is made.
  auto atom_cookie = xcb_intern_atom(connection.get(), 1, sizeof kName - 1, kName);
  std::unique_ptr<xcb_intern_atom_reply_t, void (*)(void*)> atom(
      xcb_intern_atom_reply(connection.get(), atom_cookie, nullptr), std::free);
  if (!atom || atom->atom == XCB_ATOM_NONE) return {};

  auto property_cookie =
      xcb_get_property(connection.get(), 0, root, atom->atom, XCB_ATOM_STRING, 0, 1024);
  std::unique_ptr<xcb_get_property_reply_t, void (*)(void*)> property(
      xcb_get_property_reply(connection.get(), property_cookie, nullptr), std::free);
  // A property that does not exist comes back with format 0; text has format 8.
  if (!property || property->format != 8) return {};
  const auto length = static_cast<std::size_t>(xcb_get_property_value_length(property.get()));
  const auto* value = static_cast<const char*>(xcb_get_property_value(property.get()));
  // The explicit length is needed because the value contains NULs. The view points into the reply,
  // which outlives the call, and the result holds copies.
  return parse_xkb_rules_names(std::string_view(value, length));
}

std::vector<std::string> LinuxUserLocaleSource::preferred_languages() {
  return preferred_languages_from_environment([](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
  });
}

}  // namespace qm::platform
