#pragma once
// The program's command line, read before anything else starts: no display, logging or data
// folder is needed to print the help or the version, or to refuse an unknown option.
#include <QtCore/QStringList>

#include <string>

namespace qm::boot {

// What a launch asks for, of the running instance or of itself when none runs.
// Background: a start at login (--background).
enum class LaunchRequest { Start, Show, Lookup, Background };

struct CommandLine {
  enum class Action {
    Run,           // go on with `request`
    PrintAndExit,  // print `text` on standard output and exit with status 0
    Fail,          // print `text` on standard error and exit with status 2
  };
  Action action = Action::Run;
  LaunchRequest request = LaunchRequest::Start;
  std::string text;
};

// `arguments` includes the program's name first, as QCoreApplication::arguments gives it.
[[nodiscard]] CommandLine parse_command_line(const QStringList& arguments);

// The exit status for a failed command line.
inline constexpr int kUsageExitStatus = 2;

}  // namespace qm::boot
