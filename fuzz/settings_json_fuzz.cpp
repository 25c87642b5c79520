// The settings file's reader on any bytes. Beyond not crashing: a refusal names its place, and
// whatever is accepted survives the writer: written and read again it is the same record, and so
// is its normalised form, which normalising again leaves unchanged.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "settings/settings.h"
#include "settings/settings_json.h"

using qm::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto read = qm::settings::read_settings_json(qm::fuzz::as_text(data, size));
  if (!read) {
    check(read.error().message.find(" at line ") != std::string::npos, "a refusal without its place");
    return 0;
  }
  const auto again = qm::settings::read_settings_json(qm::settings::write_settings_json(*read));
  check(again.has_value(), "the writer's text of accepted settings is refused");
  check(*again == *read, "accepted settings change when written and read again");

  const qm::settings::AppSettings normal = read->normalized();
  check(normal.normalized() == normal, "normalising twice changes the settings");
  const auto normal_again = qm::settings::read_settings_json(qm::settings::write_settings_json(normal));
  check(normal_again.has_value() && *normal_again == normal, "normalised settings change when written and read again");
  return 0;
}
