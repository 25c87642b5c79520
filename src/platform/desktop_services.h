#pragma once
// Every desktop service the program uses, chosen in one place: make_linux_desktop_services()
// for the running program; tests build the record from the scripted fakes instead.
#include <memory>

#include "platform/clipboard.h"
#include "platform/global_hotkey.h"
#include "platform/lookup_services.h"
#include "platform/permissions.h"
#include "platform/pointer.h"
#include "platform/save_dialog.h"
#include "platform/url_opener.h"
#include "platform/user_locale.h"
#include "platform/window_activation.h"

namespace qm::platform {

struct DesktopServices {
  std::shared_ptr<PermissionProvider> permissions;
  std::shared_ptr<UserLocaleSource> user_locale;
  std::shared_ptr<PointerPosition> pointer;
  GlobalHotkeyListenerFactory hotkey_listeners;
  std::shared_ptr<Clipboard> clipboard;
  std::shared_ptr<LookupServices> lookup;
  std::shared_ptr<UrlOpener> url_opener;
  std::shared_ptr<SaveDialog> save_dialog;
  std::shared_ptr<WindowActivation> window_activation;
};

// The X11 and Qt implementations, with `recognition` for the lookups (the recognizer module's).
// Needs the QApplication.
[[nodiscard]] DesktopServices make_linux_desktop_services(LookupRecognition recognition);

}  // namespace qm::platform
