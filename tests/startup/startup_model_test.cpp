/*
 * Checks the start-up model's value type and text helpers without a clock, pool or harness: how
 * stages compare, and how a stage, a download percentage, a byte size and an install phase are put
 * into words. The expected strings are exact, so a change of wording, separator or rounding in the
 * model has to be made here too.
 */
#include <gtest/gtest.h>

#include "startup/startup_model.h"

using namespace qm::startup;

TEST(StartupModel, StageDetailLines) {
  StartupAssetsProgress with_detail;
  with_detail.detail = "Checking installed dictionary packs.";
  StartupAssetsProgress with_progress;
  with_progress.detail = "ignored while a progress is shown";
  // Gives pack 1 of 3, with 10 of 100 bytes done, which is 10 percent. The expected line shows the
  // pack, title, phase and percentage but no byte counts, and the detail set above is left out.
  with_progress.dictionary_progress = StartupDictionaryProgress{"Downloading", "English", 1, 3, 10, 100, 10};
  StartupAssetsProgress ready;
  ready.dictionaries_ready = true;
  const struct {
    const char* description;
    StartupStage stage;
    std::string detail;
  } cases[] = {
      {"permissions", StartupStage::permission_check({PermissionStatus::Granted, PermissionStatus::NotGranted}),
       "screen_recording=Granted, accessibility=Not granted"},
      {"assets without anything", StartupStage::preparing_assets(), "dictionaries=Checking"},
      {"assets with a status line", StartupStage::preparing_assets(with_detail),
       "dictionaries=Checking, detail=Checking installed dictionary packs."},
      {"progress wins over the status line", StartupStage::preparing_assets(with_progress),
       "dictionaries=Checking, pack=1/3, title=English, phase=Downloading, percent=10"},
      {"dictionaries ready", StartupStage::preparing_assets(ready), "dictionaries=Ready"},
      {"initializing", StartupStage::initializing(), "services=initializing"},
      {"failed", StartupStage::init_failed("Settings could not be loaded: x"), "error=Settings could not be loaded: x"},
      {"ready", StartupStage::ready(), "ready=true"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    EXPECT_EQ(startup_stage_detail(c.stage), c.detail);
  }
}

// Equality covers what a stage carries and not just its kind: two failures with different texts
// differ, and so do two PreparingAssets stages where only one has a detail line.
TEST(StartupModel, StageNamesAndValueEquality) {
  EXPECT_EQ(StartupStage::permission_check({}).name(), "PermissionCheck");
  EXPECT_EQ(StartupStage::preparing_assets().name(), "PreparingAssets");
  EXPECT_EQ(StartupStage::initializing().name(), "Initializing");
  EXPECT_EQ(StartupStage::init_failed("x").name(), "InitFailed");
  EXPECT_EQ(StartupStage::ready().name(), "Ready");
  EXPECT_EQ(StartupStage::init_failed("x"), StartupStage::init_failed("x"));
  EXPECT_NE(StartupStage::init_failed("x"), StartupStage::init_failed("y"));
  StartupAssetsProgress detail;
  detail.detail = "a";
  EXPECT_NE(StartupStage::preparing_assets(), StartupStage::preparing_assets(detail));
  EXPECT_EQ(permission_status_label(PermissionStatus::NotNeeded), "Not needed");
  EXPECT_EQ(permission_status_label(PermissionStatus::Granted), "Granted");
  EXPECT_EQ(permission_status_label(PermissionStatus::NotGranted), "Not granted");
}

// An unknown total, given as 0, comes first and hides bytes already received. With a known total,
// 5 of 1000 bytes is 0.5%, which arrives as percent 0 and is shown as "<1%" so that it differs
// from nothing received.
TEST(StartupModel, DownloadPercentLabel) {
  const struct {
    const char* description;
    std::uint8_t percent;
    std::uint64_t done, total;
    const char* label;
  } cases[] = {
      {"size unknown", 0, 0, 0, "Starting"},
      {"size unknown with bytes", 0, 5, 0, "Starting"},
      {"some bytes below one percent", 0, 5, 1000, "<1%"},
      {"nothing arrived of a known size", 0, 0, 1000, "0%"},
      {"one percent", 1, 10, 1000, "1%"},
      {"complete", 100, 1000, 1000, "100%"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    EXPECT_EQ(download_percent_label(c.percent, c.done, c.total), c.label);
  }
}

TEST(StartupModel, ByteSizesAndProgressLines) {
  EXPECT_EQ(byte_size_text(0), "0 bytes");
  EXPECT_EQ(byte_size_text(1023), "1023 bytes");
  EXPECT_EQ(byte_size_text(1024), "1.0 KiB");
  // The unit is chosen before rounding: 1048575 bytes is one short of a MiB, so it stays in KiB,
  // and 1023.999 rounds to 1024.0.
  EXPECT_EQ(byte_size_text(1048575), "1024.0 KiB");
  EXPECT_EQ(byte_size_text(1048576), "1.0 MiB");
  // MiB is the largest unit, so 5 GiB reads as 5120.0 MiB. The ull suffix keeps the product in 64
  // bits; it would overflow a 32-bit int.
  EXPECT_EQ(byte_size_text(5ull * 1024 * 1024 * 1024), "5120.0 MiB");

  // The percentage is the third argument, before the pack numbers. A total of 0 drops both the
  // percentage and the sizes from the line.
  EXPECT_EQ(dictionary_progress_text("Verifying pack", "English", 0, 1, 2, 0, 0),
            "Pack 1/2: English \u00b7 Verifying pack");
  EXPECT_EQ(dictionary_progress_text("Downloading", "English-Russian", 50, 2, 2, 1536, 3072),
            "Pack 2/2: English-Russian \u00b7 Downloading \u00b7 50% \u00b7 1.5 KiB / 3.0 KiB");
  // Each size picks its own unit, so bytes and MiB can stand side by side; 100 bytes of 20 MiB is
  // well below one percent.
  EXPECT_EQ(dictionary_progress_text("Downloading", "Big", 0, 1, 1, 100, 1048576 * 20),
            "Pack 1/1: Big \u00b7 Downloading \u00b7 <1% \u00b7 100 bytes / 20.0 MiB");
}

TEST(StartupModel, InstallPhaseLabels) {
  EXPECT_EQ(install_phase_label(0), "Downloading");
  EXPECT_EQ(install_phase_label(1), "Verifying download");
  EXPECT_EQ(install_phase_label(2), "Preparing pack");
  EXPECT_EQ(install_phase_label(3), "Verifying pack");
  // Phases 0 to 4 have names; a number beyond them, such as the 9 below, falls back to a label
  // with the number in it.
  EXPECT_EQ(install_phase_label(4), "Installing");
  EXPECT_EQ(install_phase_label(9), "Phase 9");
}
