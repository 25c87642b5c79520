#pragma once
// Connects the startup lifecycle to the dictionary runtime's starter preparation.
#include <memory>

#include "core/executor.h"
#include "platform/user_locale.h"
#include "startup/startup_lifecycle.h"

namespace qm::boot {

[[nodiscard]] startup::StartupLifecycleServices dictionary_startup_services(
    core::Executor& background, std::shared_ptr<platform::UserLocaleSource> locale);

}  // namespace qm::boot
