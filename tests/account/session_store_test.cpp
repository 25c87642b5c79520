// The saved session against a loopback stand-in for the web site: which answers keep the token,
// which remove it, and that the token never reaches the log.
#include "account/session_store.h"

#include <gtest/gtest.h>

#include "log_capture.h"
#include "loopback_server.h"
#include "platform/fake/scripted_secret_service.h"
#include "platform/secret_service_dbus.h"

namespace qm::account {
namespace {

// The token that Site saves at the start. Expected outcomes, the Authorization header and the log
// search are built from this constant, so a row cannot pass with some other token.
constexpr const char* kSaved = "saved-token-5f2c";
// The name in KeychainSessionStore has to match the literal that Site writes under. If the two
// differ, the seeded item is not the one being validated and the cases see an empty store.
const SessionStoreKind kKeychain{KeychainSessionStore{"quimbral-test"}};

// Fails what it is told to fail; otherwise an in-memory store.
class ScriptedStore final : public CredentialStore {
 public:
  // The flags are read on every call, so a test can seed the item first and switch a failure on
  // afterwards.
  bool fail_read = false;
  bool fail_remove = false;
  CredentialRead read(const std::string& s, const std::string& a) override {
    if (fail_read) return {CredentialStatus::Failed, {}, "bus went away"};
    return memory.read(s, a);
  }
  Result<void, CredentialError> write(const std::string& s, const std::string& a, const std::string& secret) override {
    return memory.write(s, a, secret);
  }
  CredentialRemoval remove(const std::string& s, const std::string& a) override {
    // Returns before memory is touched, so a refused removal leaves the item in place. The locked
    // case below relies on that when it expects the token still to be there.
    if (fail_remove) return {CredentialStatus::Failed, "locked collection"};
    return memory.remove(s, a);
  }
  MemoryCredentialStore memory;
};

// One web site and one store holding kSaved, joined in a SessionSite. Members are initialised in
// the order they are declared, so web and store must stay above site, whose initialiser uses both.
struct Site {
  testing::LoopbackServer web;
  std::shared_ptr<ScriptedStore> store = std::make_shared<ScriptedStore>();
  SessionSite site{web.url(""), store};

  Site() { (void)store->write("quimbral-test", kSessionAccount, kSaved); }
  // Asks through ScriptedStore::read, so with fail_read set it answers false even though the item
  // is still in memory.
  bool token_kept() { return store->read("quimbral-test", kSessionAccount).status == CredentialStatus::Found; }
};

// Searches the message and every field value of each captured event, since a token could reach the
// log through either. The label and the field name in the failure text say where it was found.
void expect_token_absent_from(const testing::LogCapture& log, const std::string& token, const char* what) {
  for (const auto& event : log.events()) {
    EXPECT_EQ(event.message.find(token), std::string::npos) << what;
    for (const auto& field : event.fields) EXPECT_EQ(field.value.find(token), std::string::npos) << what << " " << field.name;
  }
}

// Runs each answer through validate_saved_session and compares the outcome, the fate of the stored
// item, the header sent and the log. A null or absent user, a 401 and a 403 end the session. Other
// refusals and bodies that cannot be accepted leave the token for a later retry.
TEST(SessionValidationTest, OnlyARejectionOfTheSessionRemovesTheSavedToken) {
  struct Case {
    const char* what;
    int status;
    std::string body;
    AuthSessionValidationOutcome outcome;
    bool kept;
  };
  const AuthUser ada{"u-1", "Ada", "ada@example.invalid"};
  // Two texts for two situations: this one for a status such as 429, 500 or 503, the next for a
  // 200 whose body is not accepted. Both carry the token, so the outcome still holds it.
  const SessionUnavailable unreachable{"Could not reach Quimbral account services", kSaved};
  const SessionUnavailable unverified{"Could not verify the saved Quimbral session", kSaved};
  const Case cases[] = {
      {"200 with a user", 200, R"({"user":{"id":"u-1","name":"Ada","email":"ada@example.invalid"},"extra":1})",
       SessionValid{{kSaved, ada}}, true},
      {"200 with a null user", 200, R"({"user": null})", SessionSignedOut{}, false},
      {"200 without a user", 200, "{}", SessionSignedOut{}, false},
      {"200 with a body that is only null", 200, "null", unverified, true},
      {"200 with a user without email", 200, R"({"user":{"id":"u-1","name":"Ada"}})", unverified, true},
      {"200 with a repeated key", 200, R"({"user":null,"user":{"id":"u","name":"n","email":"e"}})", unverified, true},
      {"200 with trailing text", 200, R"({"user":null} x)", unverified, true},
      {"401", 401, R"({"error":"unauthorized"})", SessionSignedOut{}, false},
      {"403", 403, "forbidden", SessionSignedOut{}, false},
      {"429", 429, "slow down", unreachable, true},
      {"500 echoing the token", 500, std::string("internal error for ") + kSaved, unreachable, true},
      {"503", 503, "maintenance", unreachable, true},
  };
  for (const auto& c : cases) {
    // A fresh Site for each row, because a row that signs out removes the token the next row
    // needs.
    Site site;
    site.web.serve(kSessionCheckPath, {c.status, c.body, "application/json"});
    testing::LogCapture log;

    const auto outcome = validate_saved_session(SessionValidationReason::Startup, kKeychain, site.site);

    EXPECT_EQ(outcome, c.outcome) << c.what;
    EXPECT_EQ(site.token_kept(), c.kept) << c.what;
    // Checked for rejected and failed answers too: it shows that the request was made with the
    // stored token and that the outcome came from the site's answer.
    EXPECT_EQ(site.web.last_header(kSessionCheckPath, "Authorization"), std::string("Bearer ") + kSaved) << c.what;
    expect_token_absent_from(log, kSaved, c.what);
  }
}

TEST(SessionValidationTest, ASiteThatIsDownOrAnAnswerPastTenMebibytesKeepsTheToken) {
  Site down;
  // The server lives only inside the lambda, so the origin kept here is the address of a server
  // that has already been destroyed.
  down.site.origin = [] {
    testing::LoopbackServer gone;
    return gone.url("");
  }();
  EXPECT_EQ(validate_saved_session(SessionValidationReason::Retry, kKeychain, down.site),
            (AuthSessionValidationOutcome{SessionUnavailable{"Could not reach Quimbral account services", kSaved}}));
  EXPECT_TRUE(down.token_kept());

  Site huge;
  // 10 * 1024 * 1024 + 1 is 10,485,761 bytes, one past the limit. The status is 200, so the
  // expected text is the one for an unverified session and not the one for an unreachable site.
  huge.web.serve(kSessionCheckPath, {200, std::string(10 * 1024 * 1024 + 1, ' '), "application/json", true});
  EXPECT_EQ(validate_saved_session(SessionValidationReason::Retry, kKeychain, huge.site),
            (AuthSessionValidationOutcome{SessionUnavailable{"Could not verify the saved Quimbral session", kSaved}}));
  EXPECT_TRUE(huge.token_kept());
}

// Three store states around the request: no item and an unreadable item both end the check before
// the site is asked, while a failed removal shows up after the site has answered.
TEST(SessionValidationTest, TheStoreDecidesBeforeAnyRequest) {
  {
    Site empty;
    (void)empty.store->remove("quimbral-test", kSessionAccount);
    EXPECT_EQ(validate_saved_session(SessionValidationReason::Startup, kKeychain, empty.site),
              AuthSessionValidationOutcome{SessionSignedOut{}});
    EXPECT_EQ(empty.web.hits(kSessionCheckPath), 0) << "no item, no request";
  }
  {
    Site unreadable;
    unreadable.store->fail_read = true;
    // The outcome carries no token, because none could be read. This differs from a site failure,
    // where the token is known and handed on.
    EXPECT_EQ(validate_saved_session(SessionValidationReason::Startup, kKeychain, unreadable.site),
              (AuthSessionValidationOutcome{SessionUnavailable{"Could not read the saved Quimbral session", std::nullopt}}));
    EXPECT_EQ(unreadable.web.hits(kSessionCheckPath), 0);
  }
  {
    Site locked;
    locked.store->fail_remove = true;
    locked.web.serve(kSessionCheckPath, {401, "", "application/json"});
    // A 401 alone would mean signed out. Since the removal fails, the result is unavailable
    // instead: the item is still stored, and reporting a sign-out would contradict that.
    EXPECT_EQ(validate_saved_session(SessionValidationReason::Startup, kKeychain, locked.site),
              (AuthSessionValidationOutcome{SessionUnavailable{"Could not remove the saved Quimbral session", std::nullopt}}));
    EXPECT_TRUE(locked.token_kept());
  }
}

// Clearing succeeds, yet the next check is valid again with the same token, which is carried by
// the session kind. Site's store holds kSaved all the while, so the header also proves that the
// seeded item was not used.
TEST(SessionValidationTest, TheHarnessTokenIsCheckedAgainAfterASignOut) {
  Site site;
  site.web.serve(kSessionCheckPath, {200, R"({"user":{"id":"h","name":"H","email":"h@x"}})", "application/json"});
  const SessionStoreKind harness{MemorySessionStore{"harness-token"}};
  testing::LogCapture log;

  EXPECT_TRUE(std::holds_alternative<SessionValid>(validate_saved_session(SessionValidationReason::Startup, harness, site.site)));
  ASSERT_TRUE(clear_saved_session(harness, site.site).has_value());
  const auto again = validate_saved_session(SessionValidationReason::Retry, harness, site.site);

  ASSERT_TRUE(std::holds_alternative<SessionValid>(again));
  EXPECT_EQ(std::get<SessionValid>(again).session.token, "harness-token");
  EXPECT_EQ(site.web.last_header(kSessionCheckPath, "Authorization"), "Bearer harness-token");
  EXPECT_TRUE(log.contains("Session token taken from the harness environment"));
  expect_token_absent_from(log, "harness-token", "harness");
}

// Site's constructor seeds a token, so it is removed first to let the store start empty and make
// the later read prove what was written.
TEST(SessionStorageTest, StoreThenClearAndClearingNothingSucceeds) {
  Site site;
  (void)site.store->remove("quimbral-test", kSessionAccount);
  testing::LogCapture log;
  const AuthSession session{"fresh-token", {"u-2", "Bo", "bo@example.invalid"}};

  auto stored = store_signed_in_session(session, kKeychain, site.site);
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored.value(), session);
  EXPECT_EQ(site.store->read("quimbral-test", kSessionAccount).secret, "fresh-token");

  ASSERT_TRUE(clear_saved_session(kKeychain, site.site).has_value());
  // Clearing is repeatable: the second call finds no item, logs that it was already missing and
  // still succeeds. That is why the cleared message is expected twice.
  ASSERT_TRUE(clear_saved_session(kKeychain, site.site).has_value());
  EXPECT_TRUE(log.contains("Keyring session token already missing during delete"));
  EXPECT_EQ(log.with_message("Cleared saved Quimbral session").size(), 2U);
  expect_token_absent_from(log, "fresh-token", "store");

  // This flag does not affect writes, so the item can still be saved before the removal is
  // refused.
  site.store->fail_remove = true;
  (void)site.store->write("quimbral-test", kSessionAccount, "x");
  auto failed = clear_saved_session(kKeychain, site.site);
  ASSERT_FALSE(failed.has_value());
  // The store's own text, "locked collection", comes back behind a fixed prefix.
  EXPECT_EQ(failed.error().display(), "Keyring error: locked collection");
}

// What the log says of a session check's answer that is none.
TEST(SessionStorageTest, AMalformedSessionAnswerSaysWhatIsWrongWithIt) {
  using Kind = SessionResponseError::Kind;
  // Each body breaks one rule of the answer. The repeated key is refused although both values are
  // the same null, so agreement between duplicates does not help.
  const struct {
    const char* description;
    const char* body;
    Kind kind;
    const char* message;
  } cases[] = {
      {"not JSON", "{", Kind::NotJson, "the answer is not JSON"},
      {"an array", "[]", Kind::NotObject, "the answer is not a JSON object"},
      {"a key twice", R"({"user": null, "user": null})", Kind::RepeatedKey, "the answer repeats a key"},
      {"a user that is a text", R"({"user": "u"})", Kind::UserNotObject, R"("user" is not an object)"},
      {"a user without a name", R"({"user": {"id": "u", "email": "e"}})", Kind::MissingField,
       R"("user" has no "name")"},
      {"an id that is a number", R"({"user": {"id": 1, "name": "n", "email": "e"}})", Kind::FieldNotString,
       R"("user.id" is not a string)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    const auto parsed = parse_session_response(c.body);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().kind, c.kind);
    EXPECT_EQ(parsed.error().message(), c.message);
  }
}

// The default store belongs to the process, not to a kind: asking with kKeychain afterwards
// returns the same in-memory object, and a later install is refused. The test depends on nothing
// earlier in the same process having installed a default.
TEST(SessionStorageTest, TheFirstKindToAskInstallsTheProcessStore) {
  auto first = default_credential_store(SessionStoreKind{MemorySessionStore{}});
  auto second = default_credential_store(kKeychain);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  EXPECT_NE(dynamic_cast<MemoryCredentialStore*>(first.get()), nullptr);
  EXPECT_FALSE(install_default_credential_store(std::make_shared<MemoryCredentialStore>()));
}

}  // namespace
}  // namespace qm::account

namespace qm::account {
namespace {

// A desktop without a keyring: the keychain store answers at once, without a keychain job, and
// every operation says what it means for the user. Nothing is stored anywhere else.
TEST(SessionStorageTest, WithoutAKeyringEveryOperationFailsAtOnceAndSaysWhy) {
  // The probe is shared with the store, so the test can change its answer and count its checks
  // while the store is in use.
  auto probe = std::make_shared<platform::ScriptedSecretServiceProbe>();
  probe->missing = platform::KeyringMissing::Kind::NoKeyring;
  auto keychain = std::make_shared<KeychainCredentialStore>(probe);
  testing::LoopbackServer web;
  const SessionSite site{web.url(""), keychain};

  const auto loaded = validate_saved_session(SessionValidationReason::Startup, kKeychain, site);
  EXPECT_EQ(loaded, (AuthSessionValidationOutcome{SessionUnavailable{"Could not access the system keyring", std::nullopt}}));
  EXPECT_EQ(web.hits(kSessionCheckPath), 0);

  const auto check = check_session_storage(kKeychain, site);
  ASSERT_FALSE(check);
  EXPECT_EQ(check.error().message(), platform::kNoSecretServiceText);
  // Uses the same site, whose keychain store has no keyring, so success here shows that the kind
  // decides whether a keyring is needed.
  EXPECT_TRUE(check_session_storage(SessionStoreKind{MemorySessionStore{}}, site)) << "the in-memory kind needs none";

  const auto stored = store_signed_in_session(AuthSession{"tok", {"u", "n", "e"}}, kKeychain, site);
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().message, platform::kNoSecretServiceText);
  const auto cleared = clear_saved_session(kKeychain, site);
  ASSERT_FALSE(cleared);
  EXPECT_EQ(cleared.error().message, platform::kNoSecretServiceText);
  // The total fits one check each for validating, testing the storage, storing and clearing, with
  // none for the in-memory kind.
  EXPECT_EQ(probe->checks, 4);

  // Once a keyring appears, the same store asks it (no application object here: the job itself
  // is refused, which shows the probe let it through).
  probe->missing.reset();
  // Failed, not Unreachable, is the point here: Unreachable would mean that the probe was still
  // turning the read away.
  EXPECT_EQ(keychain->read("quimbral-test", kSessionAccount).status, CredentialStatus::Failed);
}

}  // namespace
}  // namespace qm::account
