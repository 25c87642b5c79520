#pragma once
// Where a press of the global hotkey goes: a lookup at the pointer's position, in global points.
// The lookup flow implements it; the hotkey binding holds it by reference and calls it on the
// main thread only.

namespace qm::lookup {

class HotkeyLookupTarget {
 public:
  virtual ~HotkeyLookupTarget() = default;
  virtual void trigger_hotkey_lookup(double x, double y) = 0;
};

}  // namespace qm::lookup
