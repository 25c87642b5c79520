#pragma once
// The status of one permission a lookup needs (Screen Recording, Accessibility), as the start-up
// reports it and the pages show it.
#include <cstdint>
#include <string_view>

namespace qm::core {

enum class PermissionStatus : std::uint8_t { NotNeeded = 0, Granted = 1, NotGranted = 2 };

// "Not needed", "Granted", "Not granted".
[[nodiscard]] constexpr std::string_view permission_status_label(PermissionStatus status) {
  switch (status) {
    case PermissionStatus::NotNeeded: return "Not needed";
    case PermissionStatus::Granted: return "Granted";
    case PermissionStatus::NotGranted: return "Not granted";
  }
  return "Not granted";
}

}  // namespace qm::core
