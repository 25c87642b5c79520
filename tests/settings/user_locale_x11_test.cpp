// The X11 locale source against a real X server: the display of $QUIMBRAL_TEST_DISPLAY.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "platform/user_locale_linux.h"
#include "settings/user_languages.h"
#include "x11_display.h"

namespace qm::platform {
namespace {

using std::string_literals::operator""s;

// Lets a test replace the root window's keyboard rules property, and puts back the value it found
// on destruction. Check ok() before set(): after a failed connection the root and atom are still
// zero.
class RootProperty {
 public:
  explicit RootProperty(const std::string& display) {
    connection_ = xcb_connect(display.c_str(), &screen_number_);
    if (xcb_connection_has_error(connection_)) return;
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection_));
    // The iterator starts at screen 0, so a display name ending in .1 takes one step.
    for (int i = 0; i < screen_number_; ++i) xcb_screen_next(&screens);
    root_ = screens.data->root;
    static constexpr char kName[] = "_XKB_RULES_NAMES";
    auto* atom = xcb_intern_atom_reply(connection_, xcb_intern_atom(connection_, 0, sizeof kName - 1, kName), nullptr);
    atom_ = atom->atom;
    std::free(atom);
    auto* reply = xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, root_, atom_, XCB_ATOM_STRING, 0, 1024), nullptr);
    // An absent property answers with format 0, which leaves nothing to restore. The length is
    // passed because the value contains NULs.
    if (reply && reply->format == 8) {
      saved_.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                    static_cast<std::size_t>(xcb_get_property_value_length(reply)));
      had_value_ = true;
    }
    std::free(reply);
  }
  ~RootProperty() {
    // xcb_connect returns an object even on failure, and it still has to be disconnected.
    if (xcb_connection_has_error(connection_)) {
      xcb_disconnect(connection_);
      return;
    }
    if (had_value_) set(saved_);
    xcb_disconnect(connection_);
  }
  [[nodiscard]] bool ok() const { return !xcb_connection_has_error(connection_); }
  void set(const std::string& value) {
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, root_, atom_, XCB_ATOM_STRING, 8,
                        static_cast<std::uint32_t>(value.size()), value.data());
    // Waits until the server has applied the change; the locale source opens the display itself
    // and could otherwise read the old value.
    xcb_aux_sync();
  }

 private:
  // A request with a reply works as a barrier, because the server handles one connection's
  // requests in order.
  void xcb_aux_sync() { std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr)); }
  xcb_connection_t* connection_ = nullptr;
  int screen_number_ = 0;
  xcb_window_t root_ = 0;
  xcb_atom_t atom_ = 0;
  std::string saved_;
  bool had_value_ = false;
};

TEST(LinuxUserLocaleSource, ReadsTheServersKeyboardLayouts) {
  const std::string display = qm::testing::test_display();
  if (display.empty()) GTEST_SKIP() << qm::testing::kNoTestDisplay;
  RootProperty property(display);
  ASSERT_TRUE(property.ok());
  // The comma after nodeadkeys leaves ru an empty variant, so its id has no parentheses.
  property.set("evdev\0pc105\0de,ru\0nodeadkeys,\0grp:alt_shift_toggle\0"s);

  LinuxUserLocaleSource source(display);
  const auto sources = source.keyboard_input_sources();
  EXPECT_EQ(sources, (std::vector<std::string>{"de(nodeadkeys)", "ru"}));
  EXPECT_EQ(settings::keyboard_language_candidates(sources), (std::vector<std::string>{"de", "ru"}));
}

}  // namespace
}  // namespace qm::platform
