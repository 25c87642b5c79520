/*
 * Builds the runtime's errors: each factory pairs one Kind with a finished English message and
 * returns both through make. Paths, ids and causes are copied into the text at once, so an error
 * can outlive the arguments it was made from. Code that must react to a case should test the kind,
 * since the text is meant for logs and users and two kinds share the same wording.
 */
#include "dictionary/errors.h"

#include <cstring>

namespace qm::dictionary {

namespace {
using K = DictionaryRuntimeError::Kind;
// The one place where an error is put together; the text is moved in, so the message is not copied
// again.
DictionaryRuntimeError make(K kind, std::string text) { return DictionaryRuntimeError{kind, std::move(text)}; }
// Makes an owned copy, because a string_view cannot be joined to a std::string with + in the
// standards before C++26.
std::string s(std::string_view v) { return std::string(v); }
// Gives the bare path, without the quotes that streaming a path would add.
std::string p(const std::filesystem::path& path) { return path.string(); }
}  // namespace

// For error number 2 on Linux this gives "No such file or directory (os error 2)". The number is
// passed in so that the caller can save errno before another call changes it. The system text is
// copied at once, since a later strerror call may overwrite its buffer.
std::string io_error_text(int error_number) {
  return std::string(std::strerror(error_number)) + " (os error " + std::to_string(error_number) + ")";
}

// The cause is appended unchanged after the colon. With io_error_text(13) as e and /packs as d,
// the message on Linux ends in "/packs: Permission denied (os error 13)".
DictionaryRuntimeError DictionaryRuntimeError::read_pack_dir(const path& d, std::string_view e) {
  return make(K::ReadPackDir, "failed to read dictionary pack directory " + p(d) + ": " + s(e));
}
DictionaryRuntimeError DictionaryRuntimeError::create_pack_dir(const path& d, std::string_view e) {
  return make(K::CreatePackDir, "failed to create dictionary pack directory " + p(d) + ": " + s(e));
}
DictionaryRuntimeError DictionaryRuntimeError::write_starter_pack(const path& f, std::string_view e) {
  return make(K::WriteStarterPack, "failed to write starter dictionary pack " + p(f) + ": " + s(e));
}
// Names both ends of the step as "from -> to", source first. Both are paths, so the compiler would
// not notice swapped arguments.
DictionaryRuntimeError DictionaryRuntimeError::install_starter_pack(const path& from, const path& to,
                                                                    std::string_view e) {
  return make(K::InstallStarterPack, "failed to install starter dictionary pack " + p(from) + " -> " + p(to) + ": " + s(e));
}
// Takes the pack error itself instead of a text and keeps only its message; the pack error's own
// type is lost here.
DictionaryRuntimeError DictionaryRuntimeError::validate_starter_pack(const path& f, const DictionaryPackError& e) {
  return make(K::ValidateStarterPack, "failed to validate starter dictionary pack " + p(f) + ": " + e.message());
}
// The origin is free text, not a path, so it can name any source the catalog was read from.
DictionaryRuntimeError DictionaryRuntimeError::read_catalog(std::string_view origin, std::string_view e) {
  return make(K::ReadCatalog, "failed to read dictionary catalog " + s(origin) + ": " + s(e));
}
DictionaryRuntimeError DictionaryRuntimeError::parse_catalog(std::string_view origin, std::string_view e) {
  return make(K::ParseCatalog, "failed to parse dictionary catalog " + s(origin) + ": " + s(e));
}
DictionaryRuntimeError DictionaryRuntimeError::write_catalog_cache(const path& f, std::string_view e) {
  return make(K::WriteCatalogCache, "failed to write dictionary catalog cache " + p(f) + ": " + s(e));
}
DictionaryRuntimeError DictionaryRuntimeError::move_catalog_cache(const path& from, const path& to, std::string_view e) {
  return make(K::MoveCatalogCache, "failed to move dictionary catalog cache " + p(from) + " -> " + p(to) + ": " + s(e));
}
DictionaryRuntimeError DictionaryRuntimeError::serialize_catalog_cache(std::string_view e) {
  return make(K::SerializeCatalogCache, "failed to serialize dictionary catalog cache: " + s(e));
}
// The supported version is part of the fixed text: found = 2 gives "has schema version 2, expected
// 1". If the accepted version changes, this sentence must change with it.
DictionaryRuntimeError DictionaryRuntimeError::catalog_schema_version(std::string_view origin, std::uint64_t found) {
  return make(K::CatalogSchemaVersion,
              "dictionary catalog " + s(origin) + " has schema version " + std::to_string(found) + ", expected 1");
}
DictionaryRuntimeError DictionaryRuntimeError::empty_catalog(std::string_view origin) {
  return make(K::EmptyCatalog, "dictionary catalog " + s(origin) + " is empty");
}
// For a field of the catalog itself, identified by its origin; a field inside one pack's entry
// goes to invalid_catalog_pack_field, which names the pack id instead.
DictionaryRuntimeError DictionaryRuntimeError::invalid_catalog_field(std::string_view origin, std::string_view field) {
  return make(K::InvalidCatalogField, "dictionary catalog " + s(origin) + " has invalid field " + s(field));
}
DictionaryRuntimeError DictionaryRuntimeError::invalid_catalog_pack_field(std::string_view id, std::string_view field) {
  return make(K::InvalidCatalogPackField, "dictionary catalog pack " + s(id) + " has invalid field " + s(field));
}
// The separator goes before each language but the first, so de and fr become "de, fr". An empty
// list adds nothing after "languages ".
DictionaryRuntimeError DictionaryRuntimeError::no_starter_packs(const std::vector<std::string>& languages) {
  std::string joined;
  for (std::size_t i = 0; i < languages.size(); ++i) joined += (i ? ", " : "") + languages[i];
  return make(K::NoStarterPacks, "dictionary catalog has no starter packs for languages " + joined);
}
DictionaryRuntimeError DictionaryRuntimeError::missing_catalog_pack(std::string_view id) {
  return make(K::MissingCatalogPack, "dictionary catalog pack " + s(id) + " is missing from the active catalog");
}
DictionaryRuntimeError DictionaryRuntimeError::network(std::string_view url, std::string_view e) {
  return make(K::Network, "network error while accessing " + s(url) + ": " + s(e));
}
// Only the kind tells this apart from network(), so callers must not compare messages.
DictionaryRuntimeError DictionaryRuntimeError::catalog_unreachable(std::string_view url, std::string_view e) {
  return make(K::CatalogUnreachable, "network error while accessing " + s(url) + ": " + s(e));
}
DictionaryRuntimeError DictionaryRuntimeError::hash_pack(const path& f, std::string_view e) {
  return make(K::HashPack, "failed to hash dictionary pack " + p(f) + ": " + s(e));
}
// Expected comes before actual, both as plain byte counts: 1000 and 900 end the message with
// "expected 1000, got 900". Swapped arguments would compile and reverse the meaning.
DictionaryRuntimeError DictionaryRuntimeError::size_mismatch(std::string_view id, const path& f, std::uint64_t expected,
                                                             std::uint64_t actual) {
  return make(K::SizeMismatch, "size mismatch for dictionary pack " + s(id) + " at " + p(f) + ": expected " +
                                   std::to_string(expected) + ", got " + std::to_string(actual));
}
// Both hashes are printed exactly as passed, so they should come in the same notation to be
// comparable in the log.
DictionaryRuntimeError DictionaryRuntimeError::hash_mismatch(std::string_view id, const path& f,
                                                             std::string_view expected, std::string_view actual) {
  return make(K::HashMismatch, "hash mismatch for dictionary pack " + s(id) + " at " + p(f) + ": expected " +
                                   s(expected) + ", got " + s(actual));
}
DictionaryRuntimeError DictionaryRuntimeError::decode_pack(const path& from, const path& to, std::string_view e) {
  return make(K::DecodePack,
              "failed to decode compressed dictionary pack " + p(from) + " -> " + p(to) + ": " + s(e));
}
DictionaryRuntimeError DictionaryRuntimeError::remove_pack(const path& f, std::string_view e) {
  return make(K::RemovePack, "failed to remove dictionary pack " + p(f) + ": " + s(e));
}

}  // namespace qm::dictionary
