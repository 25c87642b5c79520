/*
 * Builds the option set, parses the arguments and reduces them to one CommandLine. The checks run
 * in a fixed order and the first that applies returns: parse errors, stray arguments, help,
 * version, then options that exclude each other. Only a line that passes them all keeps the
 * default action Run and gets its request from the options.
 */
#include "boot/command_line.h"

#include <QtCore/QCommandLineOption>
#include <QtCore/QCommandLineParser>
#include <QtCore/QCoreApplication>

#include <fmt/format.h>

#include "core/app_version.h"

namespace qm::boot {

CommandLine parse_command_line(const QStringList& arguments) {
  QCommandLineParser parser;
  parser.setApplicationDescription(
      "Quimbral looks up the word under the pointer when its hotkey is pressed.\n"
      "One instance runs per data folder; a later launch passes its request to it.");
  const QCommandLineOption help({"h", "help"}, "Print these options and exit.");
  const QCommandLineOption version({"v", "version"}, "Print the version and exit.");
  const QCommandLineOption lookup(
      "lookup", "Ask the running instance to look up the word under the pointer, as the hotkey does. "
                "Bind it to a key in the desktop's keyboard settings.");
  const QCommandLineOption show("show", "Bring the running instance's window forward (starts Quimbral when none runs).");
  const QCommandLineOption background(
      "background", "Start in the tray, with the main window closed (as at login); the window opens "
                    "when no tray is there. A running instance is left as it is.");
  parser.addOption(help);
  parser.addOption(version);
  parser.addOption(lookup);
  parser.addOption(show);
  parser.addOption(background);

  CommandLine line;
  const std::string program = "quimbral";
  // parse() only reports failure, where process() would print and end the program itself, so the
  // caller decides how to print the text and exit.
  if (!parser.parse(arguments)) {
    line.action = CommandLine::Action::Fail;
    line.text = fmt::format("{}: {}\nTry 'quimbral --help' for the options.\n", program, parser.errorText().toStdString());
    return line;
  }
  if (!parser.positionalArguments().isEmpty()) {
    line.action = CommandLine::Action::Fail;
    line.text = fmt::format("{}: unexpected argument '{}'\nTry 'quimbral --help' for the options.\n", program,
                            parser.positionalArguments().front().toStdString());
    return line;
  }
  // Errors come before help, so "--help --bogus" fails. The conflict checks come after it, so
  // "--help --lookup --show" still prints the help.
  if (parser.isSet(help)) {
    line.action = CommandLine::Action::PrintAndExit;
    // The usage line names the program as it is installed, whatever path started it.
    std::string text = parser.helpText().toStdString();
    // "Usage: " is seven characters long, so the name starts at usage + 7 and runs to the next
    // space: "Usage: /opt/bin/quimbral [options]" becomes "Usage: quimbral [options]". Help text
    // without that marker stays as it is.
    if (const auto usage = text.find("Usage: "); usage != std::string::npos) {
      const auto end = text.find(' ', usage + 7);
      text.replace(usage + 7, end - (usage + 7), "quimbral");
    }
    line.text = text;
    return line;
  }
  if (parser.isSet(version)) {
    line.action = CommandLine::Action::PrintAndExit;
    line.text = fmt::format("quimbral {}\n", core::kAppVersion);
    return line;
  }
  if (parser.isSet(lookup) && parser.isSet(show)) {
    line.action = CommandLine::Action::Fail;
    line.text = "quimbral: --lookup and --show exclude each other\nTry 'quimbral --help' for the options.\n";
    return line;
  }
  if (parser.isSet(background) && (parser.isSet(lookup) || parser.isSet(show))) {
    line.action = CommandLine::Action::Fail;
    // Lookup and show cannot both be set here, as the check above has returned, so naming one of
    // them is enough.
    line.text = fmt::format("quimbral: --background and --{} exclude each other\nTry 'quimbral --help' for the options.\n",
                            parser.isSet(lookup) ? "lookup" : "show");
    return line;
  }
  // At most one of the three is set by now, so the order of these lines does not matter. With none
  // set the request stays Start.
  if (parser.isSet(background)) line.request = LaunchRequest::Background;
  if (parser.isSet(lookup)) line.request = LaunchRequest::Lookup;
  if (parser.isSet(show)) line.request = LaunchRequest::Show;
  return line;
}

}  // namespace qm::boot
