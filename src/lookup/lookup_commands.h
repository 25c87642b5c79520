#pragma once
// The Debug page's lookup verb, beside the run snapshot; the lookup flow implements it. Main
// thread only.
namespace qm::lookup {

class LookupCommands {
 public:
  virtual ~LookupCommands() = default;
  // A development lookup of a fixed word at the pointer, as once start-up is Ready; before
  // that it is ignored with a log line.
  virtual void open_lookup_overlay() = 0;
};

}  // namespace qm::lookup
