#include "dictionary/catalog.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <stdexcept>

#include "log/log.h"
#include "dictionary/carried_pack.h"
#include "dictionary/http_client.h"
#include "qm/atomic_file.h"
#include "qm/read_file.h"
#include "qm/text.h"

namespace qm::dictionary {

namespace {

constexpr std::string_view kLogTarget = "quimbral_desktop_vexa::dictionary::catalog";
constexpr const char* kCatalogTooLargeText = "catalog is larger than 4 MiB";
using json = nlohmann::ordered_json;

// Both key lists serve check_keys as the allowed and the required fields at once, so adding a name
// here makes catalogs without it unreadable, including caches already on disk.
constexpr const char* kTopKeys[] = {"schema_version", "updated_at", "packs"};
constexpr const char* kPackKeys[] = {"id",         "title",
                                     "source_language", "target_language",
                                     "size_bytes", "sha256_hex",
                                     "compressed_size_bytes", "compressed_sha256_hex",
                                     "compressed_download_url", "updated_at"};

// Thrown by the helpers below for a document of the wrong shape. catalog_from_index_json catches
// it together with the JSON library's own exceptions and puts its text into the parse error.
struct ShapeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Requires `object` to have exactly the names in `keys`: the first pass finds extras, the second
// finds gaps. A pack with an added "notes" fails with "unknown field `notes` in pack". Once this
// has passed, the field readers can use at() without meeting a missing key.
template <std::size_t N>
void check_keys(const json& object, const char* const (&keys)[N], std::string_view what) {
  if (!object.is_object()) throw ShapeError("invalid type: expected " + std::string(what) + " object");
  for (const auto& item : object.items()) {
    bool known = false;
    for (const char* key : keys) known = known || item.key() == key;
    if (!known) throw ShapeError("unknown field `" + item.key() + "` in " + std::string(what));
  }
  for (const char* key : keys) {
    if (!object.contains(key)) throw ShapeError("missing field `" + std::string(key) + "` in " + std::string(what));
  }
}

std::string string_field(const json& object, const char* key) {
  const auto& value = object.at(key);
  if (!value.is_string()) throw ShapeError("invalid type for field `" + std::string(key) + "`: expected a string");
  return value.get<std::string>();
}

// The parser marks only non-negative whole numbers as unsigned, so -1 and 1.0 are refused. `max`
// protects a caller that narrows the result: without it, a schema_version of 4294967297 would
// become 1 when cast to 32 bits and pass the version check.
std::uint64_t unsigned_field(const json& object, const char* key, std::uint64_t max) {
  const auto& value = object.at(key);
  if (!value.is_number_unsigned() || value.get<std::uint64_t>() > max) {
    throw ShapeError("invalid type for field `" + std::string(key) + "`: expected an unsigned integer");
  }
  return value.get<std::uint64_t>();
}

// Parses with duplicate keys refused: a key given twice makes the document unreadable.
json parse_strict(std::string_view text) {
  // One set of names for each object still open, the innermost at the back. A name is compared
  // only with others of its own object, so every pack can have an "id", but two in one pack are
  // refused.
  std::vector<std::set<std::string>> open_objects;
  // The parser would otherwise accept a repeated key silently, so it has to be caught while
  // parsing. A throw in here leaves json::parse and reaches the caller's catch.
  json::parser_callback_t callback = [&](int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start: open_objects.emplace_back(); break;
      case json::parse_event_t::object_end:
        if (!open_objects.empty()) open_objects.pop_back();
        break;
      case json::parse_event_t::key: {
        const std::string key = parsed.get<std::string>();
        if (!open_objects.empty() && !open_objects.back().insert(key).second) {
          throw ShapeError("duplicate field `" + key + "`");
        }
        break;
      }
      default: break;
    }
    // True keeps the parsed value; false would drop it from the document.
    return true;
  };
  return json::parse(text.begin(), text.end(), callback);
}

// Takes capitals too; the caller lowers the digest after its checks.
bool is_hex64(std::string_view text) {
  if (text.size() != 64) return false;
  for (const char c : text) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

// Looks at the address without its query and fragment: "a.quimbraldict.zst?v=2" passes, while
// "a.zip?x=.quimbraldict.zst" does not. With neither `?` nor `#`, `cut` is npos and substr keeps
// the whole text. The suffix is 17 characters long, and the size test before the subtraction keeps
// it from wrapping around on a shorter path.
bool url_names_compressed_pack(std::string_view url) {
  const std::size_t cut = url.find_first_of("?#");
  const std::string_view path = url.substr(0, cut);
  constexpr std::string_view suffix = ".quimbraldict.zst";
  return path.size() >= 17 && path.substr(path.size() - suffix.size()) == suffix;
}

// Searching backwards from position 0 can match only at the very start, so the rest of the address
// is not scanned.
bool starts_with_file_prefix(std::string_view url) { return url.rfind("file://", 0) == 0; }

// Non-blocking and regular files only: a FIFO in the cache's place must not hold start-up.
Result<std::string, int> read_text_file(const std::filesystem::path& path) {
  return qm::fs::read_regular_file(path, kMaxCatalogBytes);
}

// The fields written here must stay the same as kPackKeys, because the cache is read back through
// check_keys: one too many or too few would get the whole cache refused. The ordered JSON type
// writes them in this order.
json pack_to_json(const DictionaryCatalogPack& pack) {
  json object;
  object["id"] = pack.id;
  object["title"] = pack.title;
  object["source_language"] = pack.source_language;
  object["target_language"] = pack.target_language;
  object["size_bytes"] = pack.size_bytes;
  object["sha256_hex"] = pack.sha256_hex;
  object["compressed_size_bytes"] = pack.compressed_size_bytes;
  object["compressed_sha256_hex"] = pack.compressed_sha256_hex;
  object["compressed_download_url"] = pack.compressed_download_url;
  object["updated_at"] = pack.updated_at;
  return object;
}

// A catalog fetched from the network may not point a pack at a file on this machine.
std::optional<DictionaryRuntimeError> refuse_local_pack_addresses(const std::vector<DictionaryCatalogPack>& packs) {
  for (const auto& pack : packs) {
    if (starts_with_file_prefix(pack.compressed_download_url)) {
      return DictionaryRuntimeError::invalid_catalog_pack_field(pack.id, "compressed_download_url");
    }
  }
  return std::nullopt;
}

// `month` must be 1 to 12, since it indexes the table; is_rfc3339 tests that first. Century years
// are leap only when divisible by 400: February has 29 days in 2000 but 28 in 1900.
int days_in_month(int year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

// Checks the fixed positions up to the seconds, then the ranges, then walks over an optional
// fraction and the zone. The whole text must be used up, so trailing characters or a missing zone
// make it false.
bool is_rfc3339(std::string_view t) {
  // Reads exactly `n` digits starting at `at` into `out`, and gives false rather than read past
  // the end.
  const auto digits = [&](std::size_t at, std::size_t n, int& out) {
    if (at + n > t.size()) return false;
    out = 0;
    for (std::size_t i = at; i < at + n; ++i) {
      if (t[i] < '0' || t[i] > '9') return false;
      out = out * 10 + (t[i] - '0');
    }
    return true;
  };
  int year, month, day, hour, minute, second;
  // The order matters: the size test comes before the first direct index. Twenty characters is the
  // shortest valid form, 19 up to the seconds and a "Z".
  if (!digits(0, 4, year) || t.size() < 20 || t[4] != '-' || !digits(5, 2, month) || t[7] != '-' ||
      !digits(8, 2, day) || (t[10] != 'T' && t[10] != 't' && t[10] != ' ') || !digits(11, 2, hour) || t[13] != ':' ||
      !digits(14, 2, minute) || t[16] != ':' || !digits(17, 2, second)) {
    return false;
  }
  // A second of 60 is let through for leap seconds. The month is tested before the day because
  // days_in_month needs a valid one.
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 || minute > 59 ||
      second > 60) {
    return false;
  }
  std::size_t at = 19;
  if (at < t.size() && t[at] == '.') {
    ++at;
    const std::size_t start = at;
    while (at < t.size() && t[at] >= '0' && t[at] <= '9') ++at;
    // A dot must be followed by at least one digit, so "00:00:00.Z" is refused.
    if (at == start) return false;
  }
  if (at >= t.size()) return false;
  if (t[at] == 'Z' || t[at] == 'z') return at + 1 == t.size();
  if (t[at] != '+' && t[at] != '-') return false;
  int offset_hour, offset_minute;
  // A numeric offset is exactly six characters, as in "+05:30". Testing the length first keeps the
  // index at + 3 inside the text.
  return at + 6 == t.size() && digits(at + 1, 2, offset_hour) && t[at + 3] == ':' &&
         digits(at + 4, 2, offset_minute) && offset_hour <= 23 && offset_minute <= 59;
}

std::optional<std::string> non_empty_string(std::string_view text) {
  const std::string_view trimmed = qm::text::trim(text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::string utc_now_rfc3339() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm utc{};
  gmtime_r(&now, &utc);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return buffer;
}

// The development root wins over the URL. A value that is set but blank counts as not set and
// falls through to the next choice.
DictionaryCatalogSource DictionaryCatalogSource::from_env(const std::optional<std::string>& dev_root,
                                                          const std::optional<std::string>& catalog_url) {
  if (dev_root) {
    if (auto root = non_empty_string(*dev_root)) return local_index(std::filesystem::path(*root) / "index.json");
  }
  if (catalog_url) {
    if (auto url = non_empty_string(*catalog_url)) return from_url(*url);
  }
  return from_url(std::string(kBuiltInCatalogUrl));
}

bool DictionaryCatalogSource::allows_local_pack_addresses() const {
  return kind == Kind::LocalIndex || starts_with_file_prefix(url);
}

// Filled from build-time constants and not passed through catalog_from_index_json, so these values
// have to meet its rules by themselves, such as digests in lower case.
std::vector<DictionaryCatalogPack> bundled_catalog() {
  DictionaryCatalogPack pack;
  pack.id = kCarriedPackId;
  pack.title = "Quimbral Core English";
  pack.source_language = "en";
  pack.target_language = "en";
  pack.size_bytes = kCarriedPackSizeBytes;
  pack.sha256_hex = kCarriedPackSha256Hex;
  pack.compressed_size_bytes = kCarriedPackCompressedSizeBytes;
  pack.compressed_sha256_hex = kCarriedPackCompressedSha256Hex;
  pack.compressed_download_url = std::string(kCarriedPackDownloadUrl);
  pack.updated_at = std::string(kCarriedPackUpdatedAt);
  return {pack};
}

// Works in two stages: inside the try, the shape of the document (keys and types); after it, the
// values. The first problem ends the reading, so one bad pack refuses the whole catalog. `origin`
// is used only to name the source in errors.
CatalogResult catalog_from_index_json(std::string_view text, std::string_view origin) {
  DictionaryCatalogIndex index;
  try {
    const json doc = parse_strict(text);
    check_keys(doc, kTopKeys, "catalog");
    index.schema_version = static_cast<std::uint32_t>(unsigned_field(doc, "schema_version", UINT32_MAX));
    index.updated_at = string_field(doc, "updated_at");
    const auto& packs = doc.at("packs");
    if (!packs.is_array()) throw ShapeError("invalid type for field `packs`: expected an array");
    for (const auto& item : packs) {
      check_keys(item, kPackKeys, "pack");
      DictionaryCatalogPack pack;
      pack.id = string_field(item, "id");
      pack.title = string_field(item, "title");
      pack.source_language = string_field(item, "source_language");
      pack.target_language = string_field(item, "target_language");
      pack.size_bytes = unsigned_field(item, "size_bytes", UINT64_MAX);
      pack.sha256_hex = string_field(item, "sha256_hex");
      pack.compressed_size_bytes = unsigned_field(item, "compressed_size_bytes", UINT64_MAX);
      pack.compressed_sha256_hex = string_field(item, "compressed_sha256_hex");
      pack.compressed_download_url = string_field(item, "compressed_download_url");
      pack.updated_at = string_field(item, "updated_at");
      index.packs.push_back(std::move(pack));
    }
  } catch (const std::exception& e) {
    return Err{DictionaryRuntimeError::parse_catalog(origin, e.what())};
  }
  if (index.schema_version != 1) return Err{DictionaryRuntimeError::catalog_schema_version(origin, index.schema_version)};
  if (!is_rfc3339(index.updated_at)) return Err{DictionaryRuntimeError::invalid_catalog_field(origin, "updated_at")};
  if (index.packs.empty()) return Err{DictionaryRuntimeError::empty_catalog(origin)};
  std::set<std::string> seen;
  for (auto& pack : index.packs) {
    const auto bad = [&](const char* field) { return Err{DictionaryRuntimeError::invalid_catalog_pack_field(pack.id, field)}; };
    // The id is checked first because the errors for the other fields name the pack by it.
    if (!is_valid_pack_id(pack.id)) return bad("id");
    const std::pair<const char*, const std::string*> required[] = {
        {"title", &pack.title},
        {"source_language", &pack.source_language},
        {"target_language", &pack.target_language},
        {"sha256_hex", &pack.sha256_hex},
        {"compressed_sha256_hex", &pack.compressed_sha256_hex},
        {"compressed_download_url", &pack.compressed_download_url},
        {"updated_at", &pack.updated_at},
    };
    for (const auto& [field, value] : required) {
      if (qm::text::is_blank(*value)) return bad(field);
    }
    if (!is_rfc3339(pack.updated_at)) return bad("updated_at");
    if (!is_hex64(pack.sha256_hex)) return bad("sha256_hex");
    if (!is_hex64(pack.compressed_sha256_hex)) return bad("compressed_sha256_hex");
    if (!url_names_compressed_pack(pack.compressed_download_url)) return bad("compressed_download_url");
    // insert reports false for an id already seen, so a second pack with the same id refuses the
    // catalog instead of replacing the first.
    if (!seen.insert(pack.id).second) return bad("id");
    // Digests are compared as computed (lower case); a catalog written in capitals still installs.
    pack.sha256_hex = qm::text::ascii_lowercase(pack.sha256_hex);
    pack.compressed_sha256_hex = qm::text::ascii_lowercase(pack.compressed_sha256_hex);
  }
  // A return does not move a member of a local by itself; without std::move the whole vector would
  // be copied.
  return std::move(index.packs);
}

CatalogResult load_catalog_from_path(const std::filesystem::path& path) {
  auto text = read_text_file(path);
  if (!text) return Err{DictionaryRuntimeError::read_catalog(path.string(), io_error_text(text.error()))};
  // Checked before parsing, so wrong encoding is reported as a failed read and not as a JSON
  // error.
  if (!qm::text::is_valid_utf8(*text)) {
    return Err{DictionaryRuntimeError::read_catalog(path.string(), "stream did not contain valid UTF-8")};
  }
  return catalog_from_index_json(*text, path.string());
}

namespace {
// Guards g_cache_dir; both functions below hold it while they touch the path, and the reader
// returns a copy.
std::mutex g_cache_dir_mutex;
std::filesystem::path g_cache_dir;
}  // namespace

void keep_catalog_cache_in(const std::filesystem::path& dir) {
  std::lock_guard lock(g_cache_dir_mutex);
  g_cache_dir = dir;
}

std::filesystem::path catalog_cache_dir(const std::filesystem::path& packs_dir) {
  std::lock_guard lock(g_cache_dir_mutex);
  if (!g_cache_dir.empty()) return g_cache_dir;
  return packs_dir / "catalog-cache";
}

// A local index is read directly and its errors go to the caller. With a URL source only the cache
// is consulted, and a cache that is absent or unusable gives the built-in catalog instead of an
// error.
CatalogResult load_catalog_for_open(const std::filesystem::path& packs_dir, const DictionaryCatalogSource& source) {
  if (source.kind == DictionaryCatalogSource::Kind::LocalIndex) return load_catalog_from_path(source.path);
  const auto cache_path = catalog_cache_dir(packs_dir) / "index.json";
  std::error_code ec;
  // No file and no error is the ordinary state before a first save, so there is no warning. If the
  // existence test itself fails, the code goes on to the read, whose error then gets logged.
  if (!std::filesystem::exists(cache_path, ec) && !ec) return bundled_catalog();
  std::optional<DictionaryRuntimeError> damage;
  auto text = read_text_file(cache_path);
  if (!text) {
    damage = DictionaryRuntimeError::read_catalog(cache_path.string(), io_error_text(text.error()));
  } else if (!qm::text::is_valid_utf8(*text)) {
    damage = DictionaryRuntimeError::read_catalog(cache_path.string(), "stream did not contain valid UTF-8");
  } else {
    auto packs = catalog_from_index_json(*text, cache_path.string());
    if (packs && !source.allows_local_pack_addresses()) {
      if (auto refused = refuse_local_pack_addresses(*packs)) packs = Err{std::move(*refused)};
    }
    if (packs) return packs;
    damage = std::move(packs).error();
  }
  // A damaged cache must not lock the user out of the library: the next successful fetch
  // rewrites it, and until then the built-in catalog stands in.
  qm::log::warn(kLogTarget, "Ignoring damaged dictionary catalog cache; using the built-in catalog",
                {{"operation", "dictionary_catalog_cache_read"}, {"path", cache_path.string()}, {"error", damage->message()}});
  return bundled_catalog();
}

// Reads the source itself and never the cache. It has no fallback: each failure is returned, and
// nothing is written here.
CatalogResult load_catalog_from_active_source(const DictionaryCatalogSource& source) {
  if (source.kind == DictionaryCatalogSource::Kind::LocalIndex) return load_catalog_from_path(source.path);
  const std::string& url = source.url;
  std::string text;
  if (starts_with_file_prefix(url)) {
    auto read = read_text_file(url.substr(7));
    if (!read) return Err{DictionaryRuntimeError::network(url, io_error_text(read.error()))};
    text = std::move(*read);
  } else {
    HttpGetOptions options;
    options.total_timeout = std::chrono::seconds(15);
    bool too_large = false;
    // `text` and `too_large` are captured by reference, as both are read after http_get returns. A
    // body of exactly 4194304 bytes is accepted; the chunk that would pass that size is not
    // appended.
    options.on_chunk = [&text, &too_large](const char* data, std::size_t size) {
      // The whole body is kept in memory, so an endless one is cut off.
      if (text.size() + size > kMaxCatalogBytes) {
        too_large = true;
        return false;
      }
      text.append(data, size);
      return true;
    };
    if (auto error = http_get(url, options)) {
      // Asked before the kind of failure, so that a download cut off by the callback is reported
      // by its size and not as an unreachable catalog.
      if (too_large) return Err{DictionaryRuntimeError::network(url, kCatalogTooLargeText)};
      if (error->failure == HttpGetFailure::Transfer) return Err{DictionaryRuntimeError::catalog_unreachable(url, error->text)};
      return Err{DictionaryRuntimeError::network(url, error->text)};
    }
    if (!qm::text::is_valid_utf8(text)) return Err{DictionaryRuntimeError::network(url, "response body is not valid UTF-8")};
  }
  auto packs = catalog_from_index_json(text, url);
  // Refused before returning, so a caller that saves the result does not put such addresses in the
  // cache.
  if (packs && !source.allows_local_pack_addresses()) {
    if (auto refused = refuse_local_pack_addresses(*packs)) return Err{std::move(*refused)};
  }
  return packs;
}

Result<void, DictionaryRuntimeError> write_catalog_cache_atomic(const std::filesystem::path& final_path,
                                                                std::string_view bytes) {
  qm::fs::AtomicWriteOptions options;
  options.mode = 0666;
  auto written = qm::fs::write_file_atomically(final_path, bytes, options);
  if (written) return {};
  const auto& error = written.error();
  // A failed rename involves two paths, so its error names both; for the other kinds the temporary
  // file alone is named.
  if (error.kind == qm::fs::AtomicWriteError::Kind::Rename) {
    return Err{DictionaryRuntimeError::move_catalog_cache(error.temporary, final_path, io_error_text(error.code))};
  }
  return Err{DictionaryRuntimeError::write_catalog_cache(error.temporary, io_error_text(error.code))};
}

// Writes index.json first and meta.json second, each atomically. If the index fails, the metadata
// is left alone; if only the metadata fails, the new index is already in place although an error
// is returned. `packs` should not be empty, because an empty catalog is refused when read back.
Result<void, DictionaryRuntimeError> save_catalog_cache(const std::filesystem::path& packs_dir,
                                                        const std::vector<DictionaryCatalogPack>& packs) {
  const auto cache_dir = catalog_cache_dir(packs_dir);
  std::error_code ec;
  std::filesystem::create_directories(cache_dir, ec);
  // An existing folder sets no error code, so the code is tested and not the returned bool.
  if (ec) return Err{DictionaryRuntimeError::create_pack_dir(cache_dir, ec.message())};
  std::string index_text, meta_text;
  try {
    json index;
    // Must be the version that catalog_from_index_json accepts, or the saved cache could not be
    // read again.
    index["schema_version"] = 1;
    // The time of this save, not the date the fetched catalog carried; that one is not handed on
    // with the packs.
    index["updated_at"] = utc_now_rfc3339();
    index["packs"] = json::array();
    for (const auto& pack : packs) index["packs"].push_back(pack_to_json(pack));
    // The text is complete before any file is touched, so a failure here, such as a string that is
    // not valid UTF-8, leaves the old cache as it was.
    index_text = index.dump(2) + "\n";
  } catch (const std::exception& e) {
    return Err{DictionaryRuntimeError::serialize_catalog_cache(e.what())};
  }
  if (auto written = write_catalog_cache_atomic(cache_dir / "index.json", index_text); !written) return written;
  try {
    json meta;
    meta["fetched_at"] = utc_now_rfc3339();
    meta_text = meta.dump(2) + "\n";
  } catch (const std::exception& e) {
    return Err{DictionaryRuntimeError::serialize_catalog_cache(e.what())};
  }
  return write_catalog_cache_atomic(cache_dir / "meta.json", meta_text);
}

}  // namespace qm::dictionary
