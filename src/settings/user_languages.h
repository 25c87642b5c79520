#pragma once
// Which languages the user probably reads, for choosing starter dictionaries, and the texts
// that name languages for people. Everything here is pure except
// starter_languages_for_lookup_settings, which asks the platform's locale source.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qm/language.h"

namespace qm::platform {
class UserLocaleSource;
}

namespace qm::settings {

// The comparable key of a language tag ("zh-Hant-TW" gives "zh-hant", "en_US" gives "en"): the
// dictionary code's rule, so that both areas compare languages alike.
using qm::language::language_key;
using qm::language::same_language_key;

// Appends `code` trimmed, unless it is empty or the list already holds the same language.
void push_unique(std::vector<std::string>& list, std::string_view code);

// The supported code of one input-source value (a layout name, bundle id or input mode), by
// the words it contains; nullopt when it names no supported language.
[[nodiscard]] std::optional<std::string> keyboard_value_language(std::string_view value);
// The supported codes of a property-list listing of input sources ("Key = Value;" lines): every
// value after a '=' is examined; what stands before it does not count.
[[nodiscard]] std::vector<std::string> keyboard_language_candidates_from_listing(std::string_view listing);
// The supported code of an XKB layout id such as "us", "ru" or "de(nodeadkeys)".
[[nodiscard]] std::optional<std::string> xkb_layout_language(std::string_view layout);
// The supported codes of a list of keyboard input-source ids (XKB layouts), in order, no repeats.
[[nodiscard]] std::vector<std::string> keyboard_language_candidates(const std::vector<std::string>& input_sources);

// Maps locale texts ("pt_BR.UTF-8", "zh-Hant-HK", "C") onto supported codes, in order, without
// repeats; texts that name no supported language are dropped.
[[nodiscard]] std::vector<std::string> supported_languages_from_candidates(const std::vector<std::string>& candidates);

// The languages for which starter packs are installed: the target and source language first,
// then the machine's keyboard input sources, preferred languages and `lang` (the LANG value).
// Never empty: "en" stands in when the machine offers no supported language. Blocks while the
// locale source answers; background threads only.
[[nodiscard]] std::vector<std::string> starter_languages_for_lookup_settings(
    std::string_view source_language, std::string_view target_language, const std::optional<std::string>& lang,
    platform::UserLocaleSource& locale);

}  // namespace qm::settings
