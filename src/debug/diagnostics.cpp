/*
 * Builds the plain-text reports a user can copy: a readiness summary, the product diagnostics and
 * a shorter report about startup. Each report feeds a local Lines object one template at a time
 * and returns the joined text, so the order of the add calls is the order of the output. The
 * runtime facts come from a RuntimeEvidence captured beforehand, and the reports only print it.
 * Apart from the checklist, built once and then only read, nothing is shared between calls.
 */
#include "debug/diagnostics.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include "log/log_sinks.h"
#include "log/tracing.h"

namespace qm::debug {
namespace {

// These texts become values in templates that end in a full stop, so they carry none of their own.
constexpr const char* kExecutableUnavailable = "Executable size unavailable";
constexpr const char* kNoBundle = "Not running from signed app bundle";
constexpr const char* kSignedBundle = "Signed .app bundle";
constexpr const char* kPlainExecutable = "Plain executable";

// True when `text` ends a sentence of its own: a full stop, a question or exclamation mark, or an
// ellipsis ("…").
bool ends_sentence(std::string_view text) {
  // back() on an empty view is undefined, so this test has to come first.
  if (text.empty()) return false;
  if (text.back() == '.' || text.back() == '?' || text.back() == '!') return true;
  return text.ends_with("\u2026");
}

// Collects the lines of one report and puts the line breaks between them, so the text has none at
// its end.
class Lines {
 public:
  // One line. Most templates end "{}.": a value that is already a sentence of its own ("Ready for
  // lookup.") keeps its own mark, and the template's full stop is left off.
  template <class... Args>
  void add(fmt::format_string<Args...> format, Args&&... args) {
    // The break goes in front of each line but the first, which is why nothing has to be trimmed
    // in take.
    if (!text_.empty()) text_ += '\n';
    std::string line = fmt::format(format, std::forward<Args>(args)...);
    const fmt::string_view shape = format;
    const std::string_view template_text(shape.data(), shape.size());
    // Only the template's last character is in question. "Recent event: {}." with "Ready for
    // lookup." formats to "Recent event: Ready for lookup.."; without its last character it still
    // ends a sentence, so one stop is dropped. A value ending in "?" likewise loses the stop after
    // it. A template that ends in a word, such as "{} updates.", is left alone. The line holds at
    // least the template's stop here, so size() - 1 cannot wrap.
    if (template_text.ends_with("}.") && ends_sentence(std::string_view(line).substr(0, line.size() - 1))) {
      line.pop_back();
    }
    text_ += line;
  }
  // Moves the text out, so it is the last call on the object.
  [[nodiscard]] std::string take() { return std::move(text_); }

 private:
  std::string text_;
};

std::string path_text(const std::filesystem::path& path) { return path.string(); }

// The total size of every non-directory entry below `bundle`, links counted by their own
// size; nullopt when any listing or entry cannot be read. One stack of pending directories.
std::optional<std::uint64_t> bundle_size(const std::filesystem::path& bundle) {
  // An explicit stack instead of recursion, so deep nesting costs heap memory and not call stack.
  std::vector<std::filesystem::path> pending{bundle};
  std::uint64_t total = 0;
  while (!pending.empty()) {
    // The path is moved out before the pop because the loop below pushes onto the same vector.
    const std::filesystem::path directory = std::move(pending.back());
    pending.pop_back();
    std::error_code error;
    std::filesystem::directory_iterator it(directory, error);
    if (error) return std::nullopt;
    for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
      if (error) return std::nullopt;
      struct stat info {};
      // lstat does not follow links: a link to a directory is counted as a small entry and never
      // entered, so the walk cannot loop or leave the bundle through one.
      if (::lstat(it->path().c_str(), &info) != 0) return std::nullopt;
      if (S_ISDIR(info.st_mode)) {
        pending.push_back(it->path());
      } else {
        total += static_cast<std::uint64_t>(info.st_size);
      }
    }
    // A failed increment turns the iterator into the end iterator, which ends the loop just like a
    // finished directory. This test tells the two apart, so a partial total is not returned.
    if (error) return std::nullopt;
  }
  return total;
}

// All three reports print these lines through this one function, which keeps their wording and
// order the same.
void add_runtime_evidence(Lines& lines, const RuntimeEvidence& evidence) {
  lines.add("Startup to window: {}.", evidence.startup_to_window);
  lines.add("Executable size: {}.", evidence.executable_size);
  lines.add("App bundle size: {}.", evidence.app_bundle_size);
  lines.add("Launch context: {}.", evidence.launch_context);
}

}  // namespace

// Chosen when the program is compiled: it names the target of the build, and exactly one return is
// left in. The plain __linux__ branch must stay below the two with an architecture, or it would
// hide them.
std::string_view platform_name() {
#if defined(__linux__) && defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__linux__) && defined(__aarch64__)
  return "linux-aarch64";
#elif defined(__linux__)
  return "linux-unknown";
#else
  return "unknown-unknown";
#endif
}

RuntimeEvidence RuntimeEvidence::capture(std::chrono::steady_clock::time_point start) {
  // The time is taken first, so reading the link and measuring files below do not count towards
  // the startup time.
  const auto elapsed = std::chrono::steady_clock::now() - start;
  std::error_code error;
  // On Linux this link leads to the running executable. A failure is passed on as no path, which
  // capture_for accepts.
  std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  return capture_for(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed),
                     error ? std::nullopt : std::optional<std::filesystem::path>(executable));
}

// Takes the elapsed time and the path as arguments, so it can be run for a chosen file. Each field
// starts with its fallback text and is replaced only once the fact is known, which makes the early
// returns below complete results.
RuntimeEvidence RuntimeEvidence::capture_for(std::chrono::nanoseconds elapsed,
                                             const std::optional<std::filesystem::path>& executable) {
  RuntimeEvidence evidence;
  // The cast drops the fraction: 1,999,999 ns is shown as "1 ms".
  evidence.startup_to_window =
      fmt::format("{} ms", std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
  evidence.executable_size = kExecutableUnavailable;
  evidence.app_bundle_size = kNoBundle;
  evidence.launch_context = kPlainExecutable;
  if (!executable) return evidence;

  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(*executable, error);
  if (!error) evidence.executable_size = startup::byte_size_text(size);

  std::optional<std::filesystem::path> bundle;
  // Climbs from the executable to the nearest path with the extension ".app": /opt/Q.app/bin/q
  // passes /opt/Q.app/bin and stops at /opt/Q.app. With nested bundles the inner one is taken.
  for (std::filesystem::path p = *executable;; p = p.parent_path()) {
    if (p.extension() == ".app") {
      bundle = p;
      break;
    }
    // The parent of "/" is "/" itself, and a relative path shrinks to an empty one; without both
    // tests the climb would not end.
    if (p == p.parent_path() || p.empty()) break;
  }
  if (!bundle) return evidence;
  evidence.launch_context = kSignedBundle;
  if (auto total = bundle_size(*bundle)) evidence.app_bundle_size = startup::byte_size_text(*total);
  return evidence;
}

const std::vector<ReadinessRow>& readiness_checklist() {
  // Built on the first call and kept until the program exits, so callers may hold the reference.
  // The row texts end without a full stop because readiness_summary adds it.
  static const std::vector<ReadinessRow> rows = {
      {"Clipboard", "Proven through VEXA clipboard API", "Overlay copy and readiness summary desktop scenarios"},
      {"External link opening", "VEXA QDesktopServices::openUrl API is wired; browser launch not in regression",
       "Visible action only, to avoid stealing focus during AX runs"},
      {"Release download", "No download; a .deb is built from source with CPack",
       "cpack -G DEB in the build folder; scripts/test.sh installs into a temporary prefix and validates it"},
      {"Tray menu", "Native menu bar plus a status-bar menulet (QSystemTrayIcon)",
       "App menu (Quimbral/Edit/Window) and Show/Look Up/Preferences/Quit menulet"},
      {"Single-instance behavior", "Lightweight unix-socket gate foregrounds the running window",
       "single_instance unit tests plus the bound-socket startup log"},
      {"App packaging and signing", "Debian package with launcher, icon and metainfo; not signed",
       "desktop-file-validate and appstreamcli check the installed files; nothing is signed"},
      {"Desktop permission prompts", "Visible state only", "Permissions tab and Debug snapshot expose missing access"},
      {"Windows Linux support", "Linux X11 only; Windows not evaluated",
       "Current product implementation is the Linux X11 one (xcb, Tesseract, Qt 6)"},
      {"Startup and binary size", "Measured at runtime in VEXA shell",
       "Debug readiness reports startup-to-window, executable, and bundle size"},
  };
  return rows;
}

std::string readiness_summary(const RuntimeEvidence& evidence) {
  Lines lines;
  lines.add("VEXA readiness summary");
  for (const auto& row : readiness_checklist()) {
    // Lines can drop a doubled stop only at the end of the line, so an implementation text ending
    // in one would show two before "Evidence".
    lines.add("{}: {}. Evidence: {}.", row.capability, row.implementation, row.evidence);
  }
  add_runtime_evidence(lines, evidence);
  return lines.take();
}

std::string product_diagnostics(ProductDiagnosticsInput input) {
  Lines lines;
  lines.add("Quimbral VEXA diagnostics");
  lines.add("Version: {}.", kAppVersion);
  lines.add("Platform: {}.", platform_name());
  lines.add("Lifecycle stage: {}.", input.startup_stage.name());
  lines.add("Screen Recording: {}.", startup::permission_status_label(input.screen_recording));
  lines.add("Accessibility: {}.", startup::permission_status_label(input.accessibility));
  lines.add("Settings path: {}.", path_text(input.settings_path));
  lines.add("Log directory: {}.", path_text(installed_log_dir()));
  lines.add("Log file prefix: {}.", kLogFilePrefix);
  lines.add("Hotkey: {}.", input.settings.hotkey);
  lines.add("Appearance: {}.", input.settings.appearance);
  lines.add("Light theme: {}.", input.settings.light_theme);
  lines.add("Dark theme: {}.", input.settings.dark_theme);
  lines.add("Lookup languages: {}.", input.settings.lookup_languages);
  lines.add("Dictionary cards: {}.", input.settings.dictionary_cards);
  lines.add("AI Context: {}.", input.settings.ai_context);
  // The counts are printed as given; nothing here checks that installed and downloadable add up to
  // the total.
  lines.add("Dictionary library packs: {} total, {} installed, {} downloadable, {} updates.", input.dictionary.total,
            input.dictionary.installed, input.dictionary.downloadable, input.dictionary.updates);
  lines.add("Dictionary packs dir: {}.", input.dictionary.packs_dir);
  lines.add("Overlay opens: {}.", input.overlay_opens);
  lines.add("Debug tools: {}.", input.debug_unlocked ? "unlocked" : "locked");
  lines.add("Auth state: {}.", input.auth_state);
  lines.add("Account status: {}.", input.account_status);
  lines.add("Account detail: {}.", input.account_detail);
  lines.add("Server endpoint: {}.", input.server_endpoint_label);
  lines.add("Auth session: {}.", input.auth_session);
  lines.add("History entries: {}.", input.history_entries);
  add_runtime_evidence(lines, input.runtime_evidence);
  lines.add("Recent event: {}.", input.recent_event);
  // The error lines appear only when an error is set, so the number of lines in the report varies.
  if (input.dictionary.library_error) lines.add("Dictionary library error: {}.", *input.dictionary.library_error);
  if (input.history_error) lines.add("History error: {}.", *input.history_error);
  if (input.settings.save_error) lines.add("Settings save error: {}.", *input.settings.save_error);
  if (!input.latest_lookup) {
    lines.add("Latest lookup: none.");
  } else {
    // One line for each row, in the order the lookup stored them; the AI request and the timings
    // follow even when there are no rows.
    for (const auto& [label, value] : input.latest_lookup->rows) lines.add("Latest lookup {}: {}.", label, value);
    lines.add("Latest lookup AI request: {}.", input.latest_lookup->ai_request);
    lines.add("Latest lookup timings: {}.", input.latest_lookup->timings);
  }
  return lines.take();
}

std::string startup_diagnostics(const startup::StartupStage& stage, startup::PermissionStatus screen_recording,
                                startup::PermissionStatus accessibility, const std::filesystem::path& settings_path,
                                const RuntimeEvidence& evidence, const std::string& recent_event) {
  Lines lines;
  lines.add("Quimbral VEXA startup diagnostics");
  lines.add("Version: {}.", kAppVersion);
  lines.add("Platform: {}.", platform_name());
  lines.add("Lifecycle stage: {}.", stage.name());
  lines.add("Lifecycle detail: {}.", startup::startup_stage_detail(stage));
  // Null for any stage but a failed start, so the error and recovery lines appear only then.
  if (const auto* failed = stage.get_if<startup::InitFailedStage>()) {
    lines.add("Startup error: {}.", failed->error);
    // The recovery advice depends on this exact wording inside the error text. If the message is
    // reworded where it is made, the line disappears without any other sign.
    if (failed->error.find("Settings could not be loaded") != std::string::npos) {
      lines.add("Recovery: Remove or regenerate {}, then restart Quimbral.", path_text(settings_path));
    }
  }
  lines.add("Screen Recording: {}.", startup::permission_status_label(screen_recording));
  lines.add("Accessibility: {}.", startup::permission_status_label(accessibility));
  lines.add("Settings path: {}.", path_text(settings_path));
  lines.add("Log directory: {}.", path_text(installed_log_dir()));
  lines.add("Log file prefix: {}.", kLogFilePrefix);
  add_runtime_evidence(lines, evidence);
  lines.add("Recent event: {}.", recent_event);
  return lines.take();
}

}  // namespace qm::debug
