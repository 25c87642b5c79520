// The keychain store against a private Secret Service (tests/account/with_keyring.sh), used from a
// background thread as the account store uses it.
#include "account/credential_store.h"


#include <gtest/gtest.h>

#include "threads.h"

namespace qm::account {
namespace {

using testing::off_the_main_thread;

TEST(KeychainStoreTest, WritesReadsAndRemovesTheSessionItem) {
  KeychainCredentialStore store;
  const std::string service = "quimbral-keychain-test";

  EXPECT_EQ(off_the_main_thread([&] { return store.read(service, "session-token").status; }), CredentialStatus::Missing);
  const bool written = off_the_main_thread([&] { return store.write(service, "session-token", "tok-1").has_value(); });
  ASSERT_TRUE(written);
  const CredentialRead read = off_the_main_thread([&] { return store.read(service, "session-token"); });
  EXPECT_EQ(read.status, CredentialStatus::Found) << read.error;
  EXPECT_EQ(read.secret, "tok-1");
  EXPECT_NE(off_the_main_thread([&] { return store.remove(service, "session-token").status; }), CredentialStatus::Failed);
  EXPECT_EQ(off_the_main_thread([&] { return store.read(service, "session-token").status; }), CredentialStatus::Missing);
}

}  // namespace
}  // namespace qm::account
