#pragma once
// The handshake at a shared module's entry point, the same for every module of the program (the
// text recognizer's, the service client's). Plain values; any thread.
//
// The entry point (a C symbol) takes the host and fills the answer. `host` carries the program's
// log into the module's copy of the log. Program and module each say which interface they were
// built against (its number and their struct's size), first in both structs: a module hands out
// what it makes only to a host of its own interface, and the program takes it only from a module
// whose answer is of its own; either mismatch is a load failure, never a call into the wrong
// layout. Whatever the host, a module writes the answer's first two fields, and the rest only for
// a host of its own interface. A module's interface number changes with any change to these
// structs or to the classes the module hands out.
#include <cstdint>
#include <optional>
#include <string>

namespace qm::core {

template <class Made, std::uint32_t Interface>
struct ModuleHandshake {
  static constexpr std::uint32_t kInterface = Interface;

  struct Host {
    std::uint32_t interface = Interface;
    std::uint32_t size = sizeof(Host);
    void (*write_log)(const void* event) = nullptr;  // a qm::log::Event
  };
  struct Answer {
    std::uint32_t interface = 0;  // the module's; 0 from a module that wrote nothing
    std::uint32_t size = 0;
    Made* made = nullptr;  // whose it is, each module's header says
  };
  using Entry = void (*)(const Host* host, Answer* answer);

  // The module's side: writes the answer's first two fields, and says whether `host` is of this
  // interface, the only host for which the module may write the rest (and read the host's).
  [[nodiscard]] static bool answer_host(const Host* host, Answer& answer) {
    answer.interface = Interface;
    answer.size = sizeof(Answer);
    return host && host->interface == Interface && host->size == sizeof(Host);
  }

  // The program's side: calls the entry point found in the module with `host`.
  [[nodiscard]] static Answer ask(void* entry, const Host& host) {
    Answer answer;
    reinterpret_cast<Entry>(entry)(&host, &answer);
    return answer;
  }

  // Why the module's answer cannot be used, or nothing: it must be of this program's interface.
  [[nodiscard]] static std::optional<std::string> mismatch(const Answer& answer) {
    if (answer.interface == Interface && answer.size == sizeof(Answer)) return std::nullopt;
    const std::string ours = std::to_string(Interface);
    if (answer.interface == 0 && answer.size == 0)
      return "the module was built for an older interface (this program's is " + ours + ")";
    return "the module's interface is " + std::to_string(answer.interface) + " (" + std::to_string(answer.size) +
           " bytes), this program's is " + ours + " (" + std::to_string(sizeof(Answer)) + " bytes)";
  }
};

}  // namespace qm::core
