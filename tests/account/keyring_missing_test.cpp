// The keychain store on a session bus without any keyring (tests/account/without_keyring.sh):
// the bus is asked, every operation fails at once naming the missing service, and nothing of
// the secret lands in a file.
#include "account/credential_store.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>

#include "threads.h"

#include "platform/secret_service_dbus.h"

namespace qm::account {
namespace {

using Clock = std::chrono::steady_clock;
// Far below the keychain's own 30 s patience, which is what the user waited before.
constexpr auto kAtOnce = std::chrono::seconds(5);

using testing::off_the_main_thread;

std::vector<std::filesystem::path> files_under_private_folders() {
  std::vector<std::filesystem::path> files;
  const char* folders = std::getenv("QUIMBRAL_TEST_PRIVATE_FOLDERS");
  if (!folders) return files;
  std::stringstream list(folders);
  for (std::string folder; std::getline(list, folder, ':');) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
      if (entry.is_regular_file()) files.push_back(entry.path());
    }
  }
  return files;
}

TEST(KeyringMissingTest, TheBusIsAskedAndNamesWhatIsMissing) {
  platform::DbusSecretServiceProbe probe;
  const auto started = Clock::now();
  const auto answer = off_the_main_thread([&] { return probe.check(); });
  EXPECT_LE(Clock::now() - started, kAtOnce);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind, platform::KeyringMissing::Kind::NoKeyring);
  EXPECT_EQ(answer.error().message(), platform::kNoSecretServiceText);
}

TEST(KeyringMissingTest, EveryKeychainOperationFailsAtOnceAndNothingIsStoredInTheClear) {
  KeychainCredentialStore store;
  const std::string service = "quimbral-keyring-missing-test";
  const auto started = Clock::now();
  const CredentialRead read = off_the_main_thread([&] { return store.read(service, "session-token"); });
  EXPECT_EQ(read.status, CredentialStatus::Unreachable);
  EXPECT_EQ(read.error, platform::kNoSecretServiceText);
  const auto written = off_the_main_thread([&] { return store.write(service, "session-token", "tok-in-the-clear"); });
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind, CredentialError::Kind::Unreachable);
  EXPECT_EQ(written.error().message(), platform::kNoSecretServiceText);
  EXPECT_EQ(off_the_main_thread([&] { return store.remove(service, "session-token").status; }),
            CredentialStatus::Unreachable);
  EXPECT_LE(Clock::now() - started, kAtOnce) << "three operations, none waiting for the keychain's patience";
  EXPECT_TRUE(files_under_private_folders().empty()) << files_under_private_folders().front();
}

}  // namespace
}  // namespace qm::account
