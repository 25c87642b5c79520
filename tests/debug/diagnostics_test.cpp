/*
 * Checks the plain-text reports about the running program: evidence measured from its files, the
 * readiness summary, and the product and startup diagnostics. The evidence tests lay out real
 * files in a temporary directory and let capture_for measure them. The report tests use fixed
 * evidence instead, split the text with lines_of and compare lines by position. Optional lines
 * appear only when their value is set and push later ones down, so the line count is asserted
 * before any index is used, and adding a line to a report means moving the indices after it.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "debug/diagnostics.h"
#include "temp_dir.h"

using namespace qm::debug;
using qm::startup::PermissionStatus;
using qm::startup::StartupStage;

namespace {

using qm::testing::TempDir;

// Makes the parent folders as needed and replaces an existing file. The stream is a temporary that
// closes at the end of its statement, so the full size is on disk before anything measures it.
void write_file(const std::filesystem::path& path, std::size_t bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << std::string(bytes, 'x');
}

// Splits at each newline and keeps empty pieces: "a\nb" gives two lines, "a\nb\n" gives three with
// an empty last one, and an empty text gives one. The line counts asserted below therefore also
// notice a newline added at the end of a report.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (;;) {
    const auto end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return lines;
    start = end + 1;
  }
}

// Fixed values in the order of the fields: time to window, executable size, bundle size, launch
// context. They keep the reports independent of the machine and of how the test was built.
RuntimeEvidence sample_evidence() { return {"12 ms", "2.0 MiB", "Not running from signed app bundle", "Plain executable"}; }

}  // namespace

TEST(RuntimeEvidence, StartToWindowIsRoundedDown) {
  // 1999600 microseconds are 1999.6 ms; rounding to the nearest would give 2000. The missing path
  // stands for an executable that could not be found, and each of the other fields then has a text
  // of its own instead of staying empty.
  const auto evidence = RuntimeEvidence::capture_for(std::chrono::microseconds(1999600), std::nullopt);
  EXPECT_EQ(evidence.startup_to_window, "1999 ms");
  EXPECT_EQ(evidence.executable_size, "Executable size unavailable");
  EXPECT_EQ(evidence.app_bundle_size, "Not running from signed app bundle");
  EXPECT_EQ(evidence.launch_context, "Plain executable");
}

TEST(RuntimeEvidence, PlainExecutableAndBundles) {
  TempDir dir;
  {
    SCOPED_TRACE("a development build directory");
    write_file(dir.path() / "build" / "quimbral", 2048);
    const auto evidence = RuntimeEvidence::capture_for({}, dir.path() / "build" / "quimbral");
    // 2048 / 1024 = 2.0, so the unit changes to KiB; the 1000 bytes further down stay below 1024
    // and are printed as bytes.
    EXPECT_EQ(evidence.executable_size, "2.0 KiB");
    EXPECT_EQ(evidence.launch_context, "Plain executable");
    EXPECT_EQ(evidence.app_bundle_size, "Not running from signed app bundle");
  }
  {
    SCOPED_TRACE("an upper-case APP folder is no bundle");
    write_file(dir.path() / "Big.APP" / "quimbral", 10);
    // The ".app" ending is compared with its case, so this folder counts as an ordinary one.
    EXPECT_EQ(RuntimeEvidence::capture_for({}, dir.path() / "Big.APP" / "quimbral").launch_context, "Plain executable");
  }
  {
    SCOPED_TRACE("a bundle is measured, links by their own size");
    const auto bundle = dir.path() / "Quimbral.app";
    write_file(bundle / "Contents" / "MacOS" / "quimbral", 1000);
    write_file(bundle / "Contents" / "Resources" / "icon.svg", 24);
    std::filesystem::create_symlink("MacOS/quimbral", bundle / "Contents" / "link");  // 14 bytes of target text
    const auto evidence = RuntimeEvidence::capture_for({}, bundle / "Contents" / "MacOS" / "quimbral");
    EXPECT_EQ(evidence.launch_context, "Signed .app bundle");
    EXPECT_EQ(evidence.executable_size, "1000 bytes");
    // 1038 / 1024 is about 1.01 and prints as 1.0. Had the link been followed, the executable
    // would count twice: 1000 + 24 + 1000 = 2024, printed as 2.0 KiB.
    EXPECT_EQ(evidence.app_bundle_size, "1.0 KiB") << 1000 + 24 + 14;
  }
  {
    SCOPED_TRACE("the executable itself may be the bundle's path");
    write_file(dir.path() / "odd.app", 5);
    // The search for a bundle starts with the path itself, not with its parent folder, and goes by
    // the name: this one is a plain file.
    EXPECT_EQ(RuntimeEvidence::capture_for({}, dir.path() / "odd.app").launch_context, "Signed .app bundle");
  }
  // Root can read a folder whatever its mode, so the failure this block needs would not happen.
  if (::geteuid() != 0) {
    SCOPED_TRACE("an unreadable folder inside the bundle");
    const auto bundle = dir.path() / "Locked.app";
    write_file(bundle / "Contents" / "MacOS" / "quimbral", 10);
    std::filesystem::create_directories(bundle / "Contents" / "Secret");
    ::chmod((bundle / "Contents" / "Secret").c_str(), 0);
    // The folder with mode 0 cannot be listed, so the bundle's total is unknown. The size falls
    // back to the fixed text instead of a sum that leaves something out, while the launch context,
    // which needs only the path, still says bundle.
    const auto evidence = RuntimeEvidence::capture_for({}, bundle / "Contents" / "MacOS" / "quimbral");
    EXPECT_EQ(evidence.launch_context, "Signed .app bundle");
    EXPECT_EQ(evidence.app_bundle_size, "Not running from signed app bundle");
  }
}

TEST(RuntimeEvidence, CaptureOfThisTestProgram) {
  // Finds the path of the running program by itself. Its size differs from build to build, so the
  // test asks only that one was found.
  const auto evidence = RuntimeEvidence::capture(std::chrono::steady_clock::now());
  EXPECT_EQ(evidence.launch_context, "Plain executable");
  EXPECT_NE(evidence.executable_size, "Executable size unavailable");
}

TEST(Diagnostics, ReadinessSummary) {
  const auto lines = lines_of(readiness_summary(sample_evidence()));
  ASSERT_EQ(lines.size(), 14u);
  EXPECT_EQ(lines[0], "VEXA readiness summary");
  EXPECT_EQ(lines[1],
            "Clipboard: Proven through VEXA clipboard API. Evidence: Overlay copy and readiness summary desktop "
            "scenarios.");
  EXPECT_EQ(lines[3], "Release download: No download; a .deb is built from source with CPack. Evidence: cpack -G DEB "
                      "in the build folder; scripts/test.sh installs into a temporary prefix and validates it.");
  EXPECT_EQ(lines[6], "App packaging and signing: Debian package with launcher, icon and metainfo; not signed. "
                      "Evidence: desktop-file-validate and appstreamcli check the installed files; nothing is signed.");
  EXPECT_EQ(lines[7], "Desktop permission prompts: Visible state only. Evidence: Permissions tab and Debug snapshot "
                      "expose missing access.");
  EXPECT_EQ(lines[8], "Windows Linux support: Linux X11 only; Windows not evaluated. Evidence: Current product "
                      "implementation is the Linux X11 one (xcb, Tesseract, Qt 6).");
  EXPECT_EQ(lines[10], "Startup to window: 12 ms.");
  EXPECT_EQ(lines[13], "Launch context: Plain executable.");
}

// Users paste the summary into support messages: it must not claim what this build does not do.
TEST(Diagnostics, ReadinessChecklistClaimsNothingOfAMacOSRelease) {
  const auto& rows = readiness_checklist();
  ASSERT_EQ(rows.size(), 9u);
  // The number of rows is fixed above, so a new row makes this test fail until someone looks at
  // it; its text then goes through the same search.
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.capability));
    for (const std::string_view claim : {"DMG", "notarized in CI", "Developer ID", "macOS-first"}) {
      EXPECT_EQ(std::string(row.implementation).find(claim), std::string::npos) << claim;
      EXPECT_EQ(std::string(row.evidence).find(claim), std::string::npos) << claim;
    }
  }
}

TEST(Diagnostics, ProductDiagnostics) {
  ProductDiagnosticsInput input;
  input.startup_stage = StartupStage::ready();
  input.screen_recording = PermissionStatus::Granted;
  input.accessibility = PermissionStatus::NotGranted;
  input.settings_path = "/data/q/settings.json";
  input.settings = {"Command+Option+S", "System", "Light A", "Dark B", "en -> ru", "a, b", "on", std::nullopt};
  input.dictionary = {5, 2, 3, 1, "/data/q/dictionary-packs", std::nullopt};
  input.overlay_opens = 7;
  input.auth_state = "Signed out";
  input.account_status = "Signed out";
  input.account_detail = "none";
  input.server_endpoint_label = "Production";
  input.auth_session = "absent";
  input.history_entries = 3;
  input.runtime_evidence = sample_evidence();
  input.recent_event = "No events yet.";

  auto lines = lines_of(product_diagnostics(input));
  ASSERT_EQ(lines.size(), 32u);
  EXPECT_EQ(lines[0], "Quimbral VEXA diagnostics");
  // Compared as a literal, so a new version number has to be changed here too, and so does the
  // "linux-x86_64" below for another platform.
  EXPECT_EQ(lines[1], "Version: 0.12.1.");
  EXPECT_EQ(lines[2], "Platform: linux-x86_64.");
  EXPECT_EQ(lines[3], "Lifecycle stage: Ready.");
  EXPECT_EQ(lines[5], "Accessibility: Not granted.");
  EXPECT_EQ(lines[8], "Log file prefix: quimbral-desktop-vexa.log.");
  EXPECT_EQ(lines[16], "Dictionary library packs: 5 total, 2 installed, 3 downloadable, 1 updates.");
  EXPECT_EQ(lines[19], "Debug tools: locked.");
  // A value that is a sentence of its own keeps its full stop, and the template adds none.
  EXPECT_EQ(lines[30], "Recent event: No events yet.");
  EXPECT_EQ(lines[31], "Latest lookup: none.");

  // Each of the three errors adds a line after the recent event, and the lookup replaces its one
  // "none" line with four: two for its fields, then the AI request and the timings. That makes 31
  // + 3 + 4 = 38.
  input.dictionary.library_error = "catalog unreachable";
  input.history_error = "database locked";
  input.settings.save_error = "disk full";
  input.debug_unlocked = true;
  // The fields of the lookup are a list of name and value, printed in the given order, each name
  // behind "Latest lookup".
  input.latest_lookup = LatestLookupDiagnostics{{{"word", "hello"}, {"stage", "Dictionary"}}, "none", "capture 3 ms"};
  lines = lines_of(product_diagnostics(input));
  ASSERT_EQ(lines.size(), 38u);
  EXPECT_EQ(lines[19], "Debug tools: unlocked.");
  EXPECT_EQ(lines[31], "Dictionary library error: catalog unreachable.");
  EXPECT_EQ(lines[32], "History error: database locked.");
  EXPECT_EQ(lines[33], "Settings save error: disk full.");
  EXPECT_EQ(lines[34], "Latest lookup word: hello.");
  EXPECT_EQ(lines[35], "Latest lookup stage: Dictionary.");
  EXPECT_EQ(lines[36], "Latest lookup AI request: none.");
  EXPECT_EQ(lines[37], "Latest lookup timings: capture 3 ms.");
}

TEST(Diagnostics, StartupDiagnostics) {
  const std::filesystem::path settings = "/data/q/settings.json";
  // Varies the stage alone, so differences between the three blocks come from it. Without a
  // failure there are 15 lines; the error adds one and the recovery another.
  const auto text = [&](const StartupStage& stage) {
    return lines_of(startup_diagnostics(stage, PermissionStatus::Granted, PermissionStatus::NotGranted, settings,
                                        sample_evidence(), "Ready for lookup."));
  };
  {
    SCOPED_TRACE("settings failure: error and recovery");
    const auto lines = text(StartupStage::init_failed("Settings could not be loaded: expected value at line 1"));
    ASSERT_EQ(lines.size(), 17u);
    EXPECT_EQ(lines[0], "Quimbral VEXA startup diagnostics");
    EXPECT_EQ(lines[3], "Lifecycle stage: InitFailed.");
    EXPECT_EQ(lines[4], "Lifecycle detail: error=Settings could not be loaded: expected value at line 1.");
    EXPECT_EQ(lines[5], "Startup error: Settings could not be loaded: expected value at line 1.");
    // The recovery names the settings path that was passed in, so the user is pointed at the file
    // actually in use.
    EXPECT_EQ(lines[6], "Recovery: Remove or regenerate /data/q/settings.json, then restart Quimbral.");
    EXPECT_EQ(lines[7], "Screen Recording: Granted.");
    EXPECT_EQ(lines[8], "Accessibility: Not granted.");
    EXPECT_EQ(lines[9], "Settings path: /data/q/settings.json.");
    EXPECT_EQ(lines[16], "Recent event: Ready for lookup.");
  }
  {
    SCOPED_TRACE("another failure: no recovery line");
    // The stage is again init_failed and only its message differs, so the message decides whether
    // a recovery is offered. Removing the settings file would not help with this failure.
    const auto lines = text(StartupStage::init_failed("Failed to prepare starter dictionaries: offline"));
    ASSERT_EQ(lines.size(), 16u);
    EXPECT_EQ(lines[5], "Startup error: Failed to prepare starter dictionaries: offline.");
    EXPECT_EQ(lines[6], "Screen Recording: Granted.");
  }
  {
    SCOPED_TRACE("no failure: neither line");
    const auto lines = text(StartupStage::ready());
    ASSERT_EQ(lines.size(), 15u);
    EXPECT_EQ(lines[4], "Lifecycle detail: ready=true.");
  }
}

// Every line that ends with a value ends with one mark: the template's full stop, or the value's
// own when the value is already a sentence.
TEST(Diagnostics, AValueThatEndsASentenceGetsNoSecondFullStop) {
  const struct {
    const char* description;
    std::string recent_event;
    std::string line;
  } cases[] = {
      {"a plain value takes the template's full stop", "dictionary_lookup", "Recent event: dictionary_lookup."},
      {"a sentence keeps its own full stop", "Dictionary entry ready.", "Recent event: Dictionary entry ready."},
      {"a question keeps its mark", "Sign in again?", "Recent event: Sign in again?"},
      {"an exclamation keeps its mark", "Copied!", "Recent event: Copied!"},
      {"an ellipsis keeps its own", "Exporting history as CSV\u2026", "Recent event: Exporting history as CSV\u2026"},
      {"a full stop inside the value is not the end", "v0.12.1 ready", "Recent event: v0.12.1 ready."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    ProductDiagnosticsInput input;
    input.startup_stage = StartupStage::ready();
    input.runtime_evidence = sample_evidence();
    input.recent_event = c.recent_event;
    // The same text goes into a second field, so the rule is checked on an optional line as well.
    // That line makes the report 33 lines long, where 32 is the length without errors.
    input.history_error = c.recent_event;
    const auto product = lines_of(product_diagnostics(input));
    ASSERT_EQ(product.size(), 33u);
    EXPECT_EQ(product[30], c.line);
    // Cuts the 14 characters of "Recent event: " off the expected line and puts another label in
    // front. "Recent event: Copied!" becomes "History error: Copied!".
    EXPECT_EQ(product[31], "History error: " + c.line.substr(std::string("Recent event: ").size()));
    const auto startup = lines_of(startup_diagnostics(StartupStage::init_failed(c.recent_event), PermissionStatus::Granted,
                                                      PermissionStatus::Granted, "/data/q/settings.json",
                                                      sample_evidence(), c.recent_event));
    EXPECT_EQ(startup.back(), c.line);
    EXPECT_EQ(startup[5], "Startup error: " + c.line.substr(std::string("Recent event: ").size()));
  }
  ProductDiagnosticsInput ready;
  ready.startup_stage = StartupStage::ready();
  ready.recent_event = "Dictionary entry ready.";
  // Searches the whole text, not chosen lines, for a doubled full stop. Most fields of this input
  // are left at their defaults, so the lines for unset values are covered too.
  for (const std::string& text : {product_diagnostics(ready), readiness_summary(sample_evidence())}) {
    EXPECT_EQ(text.find(".."), std::string::npos) << text;
  }
}
