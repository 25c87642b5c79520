/*
 * Feeds hand-made key events to the function that decides whether a key event triggers the hotkey,
 * is swallowed or passes on, so no display server is needed. The pressed flag, owned by the
 * caller, is what links one event to the next. The lookups from letter to key code and from hotkey
 * to modifier flags, on which a grab depends, are checked on their own.
 */
#include "platform/global_hotkey.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace qm::platform {
namespace {

using hotkey::LookupHotkey;
using A = HotkeyEventAction;
using T = KeyEventType;

constexpr std::uint32_t kS = 39;
constexpr std::uint32_t kD = 40;
// The lock bits are set in an event's modifiers while the lock is on, so matching has to ignore
// them; Shift and Control, in contrast, must make it fail.
constexpr std::uint32_t kCapsLock = 0x02;
constexpr std::uint32_t kNumLock = 0x10;
constexpr std::uint32_t kSuperAlt = kModifierCommand | kModifierOption;

// One event and the action it must give. The event's values are the key code, the modifier bits
// and whether the press is an auto-repeat.
struct Step {
  KeyEventType type;
  KeyEvent event;
  HotkeyEventAction expected;
};

TEST(GlobalHotkeyDecision, SequencesOfEventsForTheDefaultHotkey) {
  const struct {
    const char* description;
    std::vector<Step> steps;
  } cases[] = {
      {"the hotkey triggers once and its key-up is removed",
       {{T::KeyDown, {kS, kSuperAlt, false}, A::Trigger}, {T::KeyUp, {kS, kSuperAlt, false}, A::Swallow}}},
      {"auto-repeat while held is removed, never a second trigger",
       {{T::KeyDown, {kS, kSuperAlt, false}, A::Trigger},
        {T::KeyDown, {kS, kSuperAlt, true}, A::Swallow},
        {T::KeyDown, {kS, kSuperAlt, true}, A::Swallow},
        {T::KeyUp, {kS, kSuperAlt, false}, A::Swallow}}},
      {"key-up after the modifiers were released is still removed",
       {{T::KeyDown, {kS, kSuperAlt, false}, A::Trigger}, {T::KeyUp, {kS, 0, false}, A::Swallow}}},
      {"a second key-up without a key-down passes",
       {{T::KeyDown, {kS, kSuperAlt, false}, A::Trigger},
        {T::KeyUp, {kS, 0, false}, A::Swallow},
        {T::KeyUp, {kS, 0, false}, A::Pass}}},
      {"an extra Shift does not match, down or up",
       {{T::KeyDown, {kS, kSuperAlt | kModifierShift, false}, A::Pass},
        {T::KeyUp, {kS, kSuperAlt | kModifierShift, false}, A::Pass}}},
      {"an extra Control does not match",
       {{T::KeyDown, {kS, kSuperAlt | kModifierControl, false}, A::Pass}}},
      {"a missing modifier does not match", {{T::KeyDown, {kS, kModifierCommand, false}, A::Pass}}},
      {"Caps Lock on still matches",
       {{T::KeyDown, {kS, kSuperAlt | kCapsLock, false}, A::Trigger}, {T::KeyUp, {kS, kSuperAlt | kCapsLock, false}, A::Swallow}}},
      {"Num Lock and Caps Lock on still match", {{T::KeyDown, {kS, kSuperAlt | kCapsLock | kNumLock, false}, A::Trigger}}},
      {"key-up with the hotkey's modifiers but no earlier key-down is removed",
       {{T::KeyUp, {kS, kSuperAlt, false}, A::Swallow}}},
      {"key-up with no earlier key-down and other modifiers passes", {{T::KeyUp, {kS, kModifierShift, false}, A::Pass}}},
      {"another key while held passes and keeps the pressed flag",
       {{T::KeyDown, {kS, kSuperAlt, false}, A::Trigger},
        {T::KeyDown, {kD, kSuperAlt, false}, A::Pass},
        {T::KeyUp, {kD, kSuperAlt, false}, A::Pass},
        {T::KeyUp, {kS, 0, false}, A::Swallow}}},
      {"another key with the hotkey's modifiers passes", {{T::KeyDown, {kD, kSuperAlt, false}, A::Pass}}},
      {"other event types pass", {{T::Other, {kS, kSuperAlt, false}, A::Pass}}},
      {"a second press after release triggers again",
       {{T::KeyDown, {kS, kSuperAlt, false}, A::Trigger},
        {T::KeyUp, {kS, kSuperAlt, false}, A::Swallow},
        {T::KeyDown, {kS, kSuperAlt, false}, A::Trigger}}},
  };
  const LookupHotkey hotkey;  // Super+Alt+S
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    // Each row starts with a fresh flag, so its steps share state but rows do not. A trigger sets
    // it, which is why a later S key-up with modifiers 0 is swallowed; that key-up clears it, so a
    // second one passes.
    std::atomic<bool> pressed{false};
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(lookup_hotkey_event_action(c.steps[i].type, c.steps[i].event, hotkey, pressed), c.steps[i].expected);
    }
  }
}

TEST(GlobalHotkeyDecision, LettersSitAtTheirUsKeyboardPositions) {
  EXPECT_EQ(lookup_hotkey_key_code('S'), 39u);
  EXPECT_EQ(lookup_hotkey_key_code('A'), 38u);
  EXPECT_EQ(lookup_hotkey_key_code('Q'), 24u);
  EXPECT_EQ(lookup_hotkey_key_code('Z'), 52u);
  EXPECT_EQ(lookup_hotkey_key_code('M'), 58u);
  // Only capitals are mapped; 0 stands for no key, as X key codes start at 8.
  EXPECT_EQ(lookup_hotkey_key_code('s'), 0u);
  std::vector<std::uint32_t> codes;
  for (char letter = 'A'; letter <= 'Z'; ++letter) codes.push_back(lookup_hotkey_key_code(letter));
  // std::unique drops only adjacent equals, so the codes are sorted first; it returns the old end
  // only if all 26 differ.
  std::sort(codes.begin(), codes.end());
  EXPECT_EQ(std::unique(codes.begin(), codes.end()), codes.end()) << "two letters share a key";
}

TEST(GlobalHotkeyDecision, ModifierFlagsFollowTheHotkey) {
  LookupHotkey hotkey;
  hotkey.key = *hotkey::LookupHotkeyKey::from_letter('K');
  // Super and Alt are on by default and must be switched off to leave Control+Shift.
  hotkey.command = false;
  hotkey.option = false;
  hotkey.control = true;
  hotkey.shift = true;
  EXPECT_EQ(lookup_hotkey_modifier_flags(hotkey), kModifierControl | kModifierShift);
  EXPECT_TRUE(lookup_hotkey_key_and_modifiers_match({45, kModifierControl | kModifierShift, false}, hotkey));
  // Code 45 is K, so the key fits here and the missing Shift alone makes the match fail.
  EXPECT_FALSE(lookup_hotkey_key_and_modifiers_match({45, kModifierControl, false}, hotkey));
  EXPECT_TRUE(lookup_hotkey_is_grabbable(hotkey));
  hotkey.control = false;
  EXPECT_FALSE(lookup_hotkey_is_grabbable(hotkey)) << "Shift+K alone would take K from every application";
}

}  // namespace
}  // namespace qm::platform
