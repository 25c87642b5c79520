/*
 * Checks how environment variables become the paths, switches, server addresses and session store
 * of a BootEnv, and when an address for the D-Bus session bus has to be named. Most cases go
 * through boot_from, which passes a map to BootEnv::from_env behind a scripted source, so the test
 * supplies both the variables and the answer about the earlier folder. One test sets real process
 * variables and calls from_process_env instead, since a variable's removal can only be seen there.
 */
#include <gtest/gtest.h>

#include <map>

#include "boot/app_paths.h"
#include "boot/boot_env.h"
#include "boot/session_bus.h"

using qm::boot::BootEnv;
using Vars = std::map<std::string, std::string>;

namespace {
// The folder of earlier versions exists in these runs unless a case says otherwise: the rules of
// that folder are the ones its users keep.
struct ScriptedEnv final : qm::boot::BootEnvSource {
  // A reference, not a copy: the map must outlive this object. In boot_from the caller's map lives
  // until the call returns.
  const Vars& vars;
  bool earlier_folder_exists;
  ScriptedEnv(const Vars& vars, bool earlier_folder_exists) : vars(vars), earlier_folder_exists(earlier_folder_exists) {}
  // A variable set to nothing gives an empty string, an absent one gives nullopt, and the rules
  // tell them apart: HOME set to "" leads to kAppSupport, while no variable at all leads to
  // quimbral-desktop-vexa-settings.json.
  std::optional<std::string> variable(const char* name) const override {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  }
  // One answer for whatever path is asked about, so these cases cannot show which folder from_env
  // looks at, only what follows from the answer.
  bool is_directory(const std::filesystem::path&) const override { return earlier_folder_exists; }
};

BootEnv boot_from(const Vars& vars, bool earlier_folder_exists = true) {
  return BootEnv::from_env(ScriptedEnv(vars, earlier_folder_exists));
}
// Has no slash in front: the cases put "/home/u/" before it, and with an empty HOME it is expected
// just as it stands, as a relative path.
const std::string kAppSupport = std::string("Library/Application Support/") + qm::boot::kAppIdentifier;
}  // namespace

// With the override set, the data folder is the parent of the settings file. A bare test.json has
// an empty parent, so the logs are "logs"; for "/" and for an empty override the data folder is
// ".", which gives "./logs" but still "dictionary-packs" without the dot. A dev root replaces the
// packs folder alone and keeps the spaces around it, unless it is nothing but spaces.
TEST(BootEnvTest, PathRules) {
  const struct {
    const char* description;
    Vars vars;
    std::string settings, app_data, packs, logs;
  } cases[] = {
      {"settings override", {{"QUIMBRAL_VEXA_SETTINGS_PATH", "/tmp/q/test.json"}, {"HOME", "/home/u"}},
       "/tmp/q/test.json", "/tmp/q", "/tmp/q/dictionary-packs", "/tmp/q/logs"},
      {"bare override name", {{"QUIMBRAL_VEXA_SETTINGS_PATH", "test.json"}}, "test.json", "", "dictionary-packs", "logs"},
      {"override of the root", {{"QUIMBRAL_VEXA_SETTINGS_PATH", "/"}}, "/", ".", "dictionary-packs", "./logs"},
      {"empty override", {{"QUIMBRAL_VEXA_SETTINGS_PATH", ""}}, "", ".", "dictionary-packs", "./logs"},
      {"home", {{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "/x"}}, "/home/u/" + kAppSupport + "/settings.json",
       "/home/u/" + kAppSupport, "/home/u/" + kAppSupport + "/dictionary-packs", "/home/u/" + kAppSupport + "/logs"},
      {"empty home still counts", {{"HOME", ""}}, kAppSupport + "/settings.json", kAppSupport,
       kAppSupport + "/dictionary-packs", kAppSupport + "/logs"},
      {"xdg only", {{"XDG_CONFIG_HOME", "/x"}}, "/x/quimbral-desktop-vexa/settings.json", "/x/quimbral-desktop-vexa",
       "/x/quimbral-desktop-vexa/dictionary-packs", "/x/quimbral-desktop-vexa/logs"},
      {"nothing set", {}, "quimbral-desktop-vexa-settings.json", ".", "dictionary-packs", "./logs"},
      {"dev root of spaces ignored", {{"QUIMBRAL_VEXA_SETTINGS_PATH", "/tmp/q/s.json"}, {"QUIMBRAL_DICTIONARY_DEV_ROOT", "   "}},
       "/tmp/q/s.json", "/tmp/q", "/tmp/q/dictionary-packs", "/tmp/q/logs"},
      {"dev root kept with its spaces", {{"QUIMBRAL_VEXA_SETTINGS_PATH", "/tmp/q/s.json"}, {"QUIMBRAL_DICTIONARY_DEV_ROOT", " /d "}},
       "/tmp/q/s.json", "/tmp/q", " /d ", "/tmp/q/logs"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    const BootEnv boot = boot_from(c.vars);
    // native() compares the exact text. Comparing as paths would let a doubled slash through,
    // since std::filesystem::path goes by its elements.
    EXPECT_EQ(boot.settings_path.native(), c.settings);
    EXPECT_EQ(boot.app_data_dir.native(), c.app_data);
    EXPECT_EQ(boot.packs_dir.native(), c.packs);
    EXPECT_EQ(qm::boot::join(boot.app_data_dir, "logs").native(), c.logs);
    EXPECT_EQ(boot.log_dir.native(), c.logs);
  }
}

// Without the earlier versions' folder, each kind of file goes to its XDG base folder; with it,
// nothing moves; the settings-path override keeps everything in its folder.
TEST(BootEnvTest, XdgFolderRules) {
  const std::string app_support = "/home/u/" + kAppSupport;
  // Relative and empty XDG values fall back to the defaults under HOME, and "/d/" gives
  // "/d/quimbral" with one slash. Without a usable HOME, all four variables together still give
  // separate folders, but XDG_CONFIG_HOME=/x with XDG_DATA_HOME=/d is not enough: everything goes
  // to /x/quimbral-desktop-vexa and the data variable has no effect.
  const struct {
    const char* description;
    Vars vars;
    bool earlier_folder;
    // An empty cache or history means that the layout is a single folder and BootEnv leaves that
    // field unset.
    std::string settings, data, packs, logs, cache, history;
  } cases[] = {
      {"fresh start, no XDG variable: the defaults under HOME", {{"HOME", "/home/u"}}, false,
       "/home/u/.config/quimbral/settings.json", "/home/u/.local/share/quimbral",
       "/home/u/.local/share/quimbral/dictionary-packs", "/home/u/.local/state/quimbral/logs",
       "/home/u/.cache/quimbral/catalog-cache", "/home/u/.local/share/quimbral/history"},
      {"every variable set",
       {{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "/c"}, {"XDG_DATA_HOME", "/d"}, {"XDG_STATE_HOME", "/s"}, {"XDG_CACHE_HOME", "/k"}},
       false, "/c/quimbral/settings.json", "/d/quimbral", "/d/quimbral/dictionary-packs", "/s/quimbral/logs",
       "/k/quimbral/catalog-cache", "/d/quimbral/history"},
      {"only the data folder moved", {{"HOME", "/home/u"}, {"XDG_DATA_HOME", "/d/"}}, false,
       "/home/u/.config/quimbral/settings.json", "/d/quimbral", "/d/quimbral/dictionary-packs",
       "/home/u/.local/state/quimbral/logs", "/home/u/.cache/quimbral/catalog-cache", "/d/quimbral/history"},
      {"a relative XDG variable is ignored", {{"HOME", "/home/u"}, {"XDG_STATE_HOME", "state"}, {"XDG_CACHE_HOME", ""}}, false,
       "/home/u/.config/quimbral/settings.json", "/home/u/.local/share/quimbral",
       "/home/u/.local/share/quimbral/dictionary-packs", "/home/u/.local/state/quimbral/logs",
       "/home/u/.cache/quimbral/catalog-cache", "/home/u/.local/share/quimbral/history"},
      {"the earlier folder exists: everything stays in it",
       {{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "/c"}, {"XDG_DATA_HOME", "/d"}}, true, app_support + "/settings.json",
       app_support, app_support + "/dictionary-packs", app_support + "/logs", "", ""},
      {"the override's folder holds everything, XDG variables or not",
       {{"QUIMBRAL_VEXA_SETTINGS_PATH", "/tmp/q/test.json"}, {"HOME", "/home/u"}, {"XDG_DATA_HOME", "/d"}}, false,
       "/tmp/q/test.json", "/tmp/q", "/tmp/q/dictionary-packs", "/tmp/q/logs", "", ""},
      {"no HOME and not every variable: the single folder", {{"XDG_CONFIG_HOME", "/x"}, {"XDG_DATA_HOME", "/d"}}, false,
       "/x/quimbral-desktop-vexa/settings.json", "/x/quimbral-desktop-vexa", "/x/quimbral-desktop-vexa/dictionary-packs",
       "/x/quimbral-desktop-vexa/logs", "", ""},
      {"no HOME but all four variables",
       {{"XDG_CONFIG_HOME", "/c"}, {"XDG_DATA_HOME", "/d"}, {"XDG_STATE_HOME", "/s"}, {"XDG_CACHE_HOME", "/k"}}, false,
       "/c/quimbral/settings.json", "/d/quimbral", "/d/quimbral/dictionary-packs", "/s/quimbral/logs",
       "/k/quimbral/catalog-cache", "/d/quimbral/history"},
      {"an empty HOME is no base for XDG", {{"HOME", ""}}, false, kAppSupport + "/settings.json", kAppSupport,
       kAppSupport + "/dictionary-packs", kAppSupport + "/logs", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    const BootEnv boot = boot_from(c.vars, c.earlier_folder);
    EXPECT_EQ(boot.settings_path.native(), c.settings);
    EXPECT_EQ(boot.app_data_dir.native(), c.data);
    EXPECT_EQ(boot.packs_dir.native(), c.packs);
    EXPECT_EQ(boot.log_dir.native(), c.logs);
    EXPECT_EQ(boot.catalog_cache_dir.value_or("").native(), c.cache);
    EXPECT_EQ(boot.history_dir.value_or("").native(), c.history);
  }
}

// The two switches have different rules. The fixture value is trimmed and then compared with case,
// so " sample " turns it on and "Sample" does not; the permission mode is not trimmed, so one
// space after mock-granted leaves it off. Text that is not valid UTF-8, such as one ending in the
// byte 0xff, counts as no value.
TEST(BootEnvTest, SwitchesCompareExactly) {
  const struct {
    const char* description;
    Vars vars;
    bool fixture, mock_permissions;
  } cases[] = {
      {"fixture with spaces", {{"QUIMBRAL_VEXA_HISTORY_FIXTURE", " sample "}}, true, false},
      {"fixture capitalised", {{"QUIMBRAL_VEXA_HISTORY_FIXTURE", "Sample"}}, false, false},
      {"mock-granted exact", {{"QUIMBRAL_VEXA_PERMISSION_MODE", "mock-granted"}}, false, true},
      {"mock-granted trailing space", {{"QUIMBRAL_VEXA_PERMISSION_MODE", "mock-granted "}}, false, false},
      {"mock-granted capitals", {{"QUIMBRAL_VEXA_PERMISSION_MODE", "Mock-Granted"}}, false, false},
      {"not unicode counts as unset", {{"QUIMBRAL_VEXA_HISTORY_FIXTURE", "sample\xff"}}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    const BootEnv boot = boot_from(c.vars);
    EXPECT_EQ(boot.sample_history_fixture, c.fixture);
    EXPECT_EQ(boot.mock_permissions_granted, c.mock_permissions);
  }
}

TEST(BootEnvTest, OverridesAndLang) {
  const BootEnv plain = boot_from({});
  EXPECT_EQ(plain.server_endpoint, qm::server::ServerEndpoint::production());
  EXPECT_EQ(plain.lang, std::nullopt);
  EXPECT_EQ(plain.site_origin, "https://quimbral.app");
  // decltype names the field's own type, so the comparison covers which store was chosen as well
  // as the name or token in it.
  EXPECT_EQ(plain.session_store_kind.kind, (decltype(plain.session_store_kind.kind){qm::account::KeychainSessionStore{"quimbral"}}));

  // The spaces show that the endpoint, the token and the catalog address are trimmed. HOME ends in
  // a byte that is not UTF-8, which a path has to keep.
  const BootEnv set = boot_from({{"QUIMBRAL_VEXA_API_ENDPOINT", "  http://127.0.0.1:9  "},
                                 {"QUIMBRAL_VEXA_KEYRING_STORE", "mock"},
                                 {"QUIMBRAL_VEXA_SESSION_TOKEN", " tok "},
                                 {"LANG", "pt_BR.UTF-8"},
                                 {"QUIMBRAL_DICTIONARY_CATALOG_URL", " https://example.test/index.json "},
                                 {"HOME", "/h\xff"}});
  EXPECT_EQ(set.server_endpoint.url, "http://127.0.0.1:9");
  EXPECT_EQ(set.server_endpoint.source, qm::server::ServerEndpointSource::Environment);
  EXPECT_EQ(set.site_origin, "https://quimbral.app") << "the gRPC override never moves the web site";
  EXPECT_EQ(set.session_store_kind.kind, (decltype(set.session_store_kind.kind){qm::account::MemorySessionStore{"tok"}}));
  EXPECT_EQ(set.lang, "pt_BR.UTF-8");
  EXPECT_EQ(set.catalog_source, qm::dictionary::DictionaryCatalogSource::from_url("https://example.test/index.json"));
  EXPECT_EQ(set.settings_path.native(), "/h\xff/" + kAppSupport + "/settings.json") << "path variables take any bytes";

  // An endpoint of spaces alone counts as unset. "Mock" is not "mock", so the keychain store
  // stays, and " svc " becomes its service name without the spaces.
  const BootEnv blank = boot_from({{"QUIMBRAL_VEXA_API_ENDPOINT", "   "}, {"QUIMBRAL_VEXA_KEYRING_STORE", "Mock"},
                                   {"QUIMBRAL_VEXA_KEYRING_SERVICE", " svc "}});
  EXPECT_EQ(blank.server_endpoint, qm::server::ServerEndpoint::production());

  // The closing slash goes as well as the spaces.
  EXPECT_EQ(boot_from({{"QUIMBRAL_VEXA_SITE_ORIGIN", " http://127.0.0.1:8088/ "}}).site_origin, "http://127.0.0.1:8088");
  EXPECT_EQ(boot_from({{"QUIMBRAL_VEXA_SITE_ORIGIN", "  "}}).site_origin, "https://quimbral.app");
  EXPECT_EQ(blank.session_store_kind.kind, (decltype(blank.session_store_kind.kind){qm::account::KeychainSessionStore{"svc"}}));
}

namespace {

// The harness token is taken from the process environment once and then removed from it, so a
// program the app starts (the browser opener) never receives it.
TEST(BootEnvTest, TheSessionTokenLeavesTheEnvironmentOnceRead) {
  ::setenv("QUIMBRAL_VEXA_KEYRING_STORE", "mock", 1);
  ::setenv("QUIMBRAL_VEXA_SESSION_TOKEN", "tok-for-the-harness", 1);
  // Reads the real environment, so both variables have to be set before this call. They belong to
  // the whole process, which is why the test unsets the store variable at its end: later tests
  // would otherwise see it.
  const BootEnv boot = BootEnv::from_process_env();
  EXPECT_EQ(boot.session_store_kind.kind,
            (decltype(boot.session_store_kind.kind){qm::account::MemorySessionStore{"tok-for-the-harness"}}));
  // Both checks are needed: the one above passes even if the variable stays, and this one even if
  // the token was dropped unread.
  EXPECT_EQ(std::getenv("QUIMBRAL_VEXA_SESSION_TOKEN"), nullptr);
  ::unsetenv("QUIMBRAL_VEXA_KEYRING_STORE");
}

}  // namespace

// With no bus named and no dbus-launch to autolaunch one, the user bus's socket is named, so that
// libdbus looks where it would have looked first instead of forking the program for a launcher
// that is not there. Everything else is left as it is.
TEST(SessionBusTest, NamedOnlyWhenAutolaunchCannotWork) {
  using qm::boot::SessionBusEnvironment;
  struct Case {
    const char* name;
    SessionBusEnvironment environment;
    std::optional<std::string> expected;
  };
  // An address comes out only with no bus named, no launcher and a runtime folder that is not
  // empty. The closing slash of /run/user/1000/ is not doubled, and in "/tmp/my run;1" the space
  // becomes %20 and the semicolon %3B, because a bare semicolon separates the entries of a D-Bus
  // address list.
  const Case cases[] = {
      {"a bus named already", {"unix:path=/run/user/1000/bus", "/run/user/1000", false}, std::nullopt},
      {"a launcher on PATH", {std::nullopt, "/run/user/1000", true}, std::nullopt},
      {"no runtime folder", {std::nullopt, std::nullopt, false}, std::nullopt},
      {"an empty runtime folder", {std::nullopt, "", false}, std::nullopt},
      {"neither bus nor launcher", {std::nullopt, "/run/user/1000", false}, "unix:path=/run/user/1000/bus"},
      {"an empty address counts as none", {"", "/run/user/1000/", false}, "unix:path=/run/user/1000/bus"},
      {"address bytes escaped", {std::nullopt, "/tmp/my run;1", false}, "unix:path=/tmp/my%20run%3B1/bus"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(qm::boot::session_bus_address_to_name(c.environment), c.expected);
  }
}
