#pragma once
// Where the session token lives: the keychain (under a service name) or, for development and
// tests, an in-memory store seeded from the environment.
#include <optional>
#include <string>
#include <variant>

namespace qm::account {

inline constexpr const char* kDefaultKeychainService = "quimbral";

struct KeychainSessionStore {
  std::string service;
  bool operator==(const KeychainSessionStore&) const = default;
};
struct MemorySessionStore {
  std::optional<std::string> token;
  bool operator==(const MemorySessionStore&) const = default;
};

struct SessionStoreKind {
  std::variant<KeychainSessionStore, MemorySessionStore> kind;

  // "mock" exactly (untrimmed, case-sensitive) selects memory; otherwise the keychain.
  [[nodiscard]] static SessionStoreKind from_env(const std::optional<std::string>& store,
                                                 const std::optional<std::string>& service,
                                                 const std::optional<std::string>& token);
  bool operator==(const SessionStoreKind&) const = default;
};

}  // namespace qm::account
