#pragma once
// The desktop's language hints, as the test sets them.
#include <string>
#include <vector>

#include "platform/user_locale.h"

namespace qm::platform {

// For tests: answers what the test set and records each call.
class ScriptedUserLocaleSource final : public UserLocaleSource {
 public:
  std::vector<std::string> input_sources;
  std::vector<std::string> languages;
  int input_source_calls = 0;
  int preferred_language_calls = 0;

  std::vector<std::string> keyboard_input_sources() override {
    ++input_source_calls;
    return input_sources;
  }
  std::vector<std::string> preferred_languages() override {
    ++preferred_language_calls;
    return languages;
  }
};

}  // namespace qm::platform
