/*
 * Follows a dictionary catalog from choosing its source to the checked list of packs. The
 * environment gives a local index or an address; the text read from there goes through the checks
 * of catalog_from_index_json, and save_catalog_cache writes the packs where load_catalog_for_open
 * finds them again. The two loaders treat faults differently: opening replaces a damaged cache
 * with the built-in catalog and logs it, while load_catalog_from_active_source returns the error.
 * The tests start from a valid document and break one thing at a time, and HTTP is served by a
 * loopback server inside the test.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "log/log.h"
#include "dictionary/carried_pack.h"
#include "dictionary/catalog.h"
#include "dictionary/http_client.h"

#include <sys/stat.h>
#include "log_capture.h"
#include "test_support.h"

using namespace qm::dictionary;
using namespace qm::dictionary::testing;

namespace {

// 64 hex digits, the length of a SHA-256 digest. The round brackets matter: with braces this would
// be a string of two characters.
const std::string kDigest(64, 'a');

// A pack that passes every check, so a test that changes one field knows which one is refused. The
// host uses the reserved "invalid" domain, which never resolves, so the address cannot lead to a
// real download.
nlohmann::ordered_json good_pack(const std::string& id = "en-ru") {
  return {{"id", id},
          {"title", "English Russian"},
          {"source_language", "en"},
          {"target_language", "ru"},
          {"size_bytes", 100},
          {"sha256_hex", kDigest},
          {"compressed_size_bytes", 50},
          {"compressed_sha256_hex", kDigest},
          {"compressed_download_url", "https://example.invalid/en-ru.quimbraldict.zst"},
          {"updated_at", "2026-05-25T00:00:00Z"}};
}

// Made anew on each call, so a test can change its copy freely. The packs are an array of one,
// reached below as doc["packs"][0].
nlohmann::ordered_json good_doc() {
  return {{"schema_version", 1}, {"updated_at", "2026-05-25T00:00:00Z"}, {"packs", {good_pack()}}};
}

// Gives an empty string when the text is accepted, so accepted and refused cases fit into one
// table. The name "origin.json" is only a label, and the messages have to repeat it.
std::string parse_error(const std::string& text) {
  auto result = catalog_from_index_json(text, "origin.json");
  return result ? "" : result.error().message();
}

}  // namespace

TEST(CatalogSource, FromEnvironment) {
  // Values are trimmed before use, and a blank one counts as unset: " \t" as root falls through to
  // the address. A root names a folder, so "index.json" is appended to it, while an address is
  // taken whole.
  const struct {
    const char* description;
    std::optional<std::string> root, url;
    DictionaryCatalogSource expected;
  } cases[] = {
      {"root wins over the override", " /dev/root ", "https://x/index.json",
       DictionaryCatalogSource::local_index("/dev/root/index.json")},
      {"blank root falls to the override", " \t", " https://x/index.json ",
       DictionaryCatalogSource::from_url("https://x/index.json")},
      {"nothing gives the built-in address", std::nullopt, "  ",
       DictionaryCatalogSource::from_url(std::string(kBuiltInCatalogUrl))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    EXPECT_EQ(DictionaryCatalogSource::from_env(c.root, c.url), c.expected);
  }
  EXPECT_TRUE(DictionaryCatalogSource::local_index("/x").allows_local_pack_addresses());
  EXPECT_TRUE(DictionaryCatalogSource::from_url("file:///x").allows_local_pack_addresses());
  EXPECT_FALSE(DictionaryCatalogSource::from_url("https://x").allows_local_pack_addresses());
}

TEST(CatalogDocument, ChecksGiveTheirExactMessages) {
  // Takes a generic parameter because each lambda in the table has its own type. The change is
  // applied to a fresh document, so the rows do not affect one another.
  const auto with_pack = [](auto change) {
    auto doc = good_doc();
    change(doc["packs"][0]);
    return doc.dump();
  };
  // A document of the wrong shape, with a key missing, unknown or repeated or a number of the
  // wrong kind, is a parse failure. One of the right shape with a bad value gets a message that
  // names the field. The row with the repeated key is raw text, because setting the key twice on a
  // JSON object would only overwrite it.
  const struct {
    const char* description;
    std::string text;
    std::string message;  // empty: accepted; "parse": a parse failure naming the origin
  } cases[] = {
      {"good document", good_doc().dump(), ""},
      {"malformed JSON", "{", "parse"},
      {"cache holding an array", "[]", "parse"},
      {"extra pack key", with_pack([](auto& p) { p["extra"] = 1; }), "parse"},
      {"missing updated_at", [] { auto d = good_doc(); d.erase("updated_at"); return d.dump(); }(), "parse"},
      {"duplicate key", R"({"schema_version":1,"schema_version":1,"updated_at":"2026-05-25T00:00:00Z","packs":[]})", "parse"},
      {"negative size", with_pack([](auto& p) { p["size_bytes"] = -1; }), "parse"},
      {"schema version 2", [] { auto d = good_doc(); d["schema_version"] = 2; return d.dump(); }(),
       "dictionary catalog origin.json has schema version 2, expected 1"},
      {"document date", [] { auto d = good_doc(); d["updated_at"] = "yesterday"; return d.dump(); }(),
       "dictionary catalog origin.json has invalid field updated_at"},
      {"empty packs", [] { auto d = good_doc(); d["packs"] = nlohmann::ordered_json::array(); return d.dump(); }(),
       "dictionary catalog origin.json is empty"},
      {"id with a space", with_pack([](auto& p) { p["id"] = "en ru"; }), "dictionary catalog pack en ru has invalid field id"},
      {"blank title", with_pack([](auto& p) { p["title"] = " \u3000"; }), "dictionary catalog pack en-ru has invalid field title"},
      {"pack date", with_pack([](auto& p) { p["updated_at"] = "2026-02-30T00:00:00Z"; }),
       "dictionary catalog pack en-ru has invalid field updated_at"},
      {"upper-case digest passes", with_pack([](auto& p) { p["sha256_hex"] = std::string(64, 'F'); }), ""},
      {"63 digits", with_pack([](auto& p) { p["sha256_hex"] = std::string(63, 'a'); }),
       "dictionary catalog pack en-ru has invalid field sha256_hex"},
      {"65 digits", with_pack([](auto& p) { p["compressed_sha256_hex"] = std::string(65, 'a'); }),
       "dictionary catalog pack en-ru has invalid field compressed_sha256_hex"},
      {"digest with spaces", with_pack([](auto& p) { p["sha256_hex"] = " " + std::string(62, 'a') + " "; }),
       "dictionary catalog pack en-ru has invalid field sha256_hex"},
      {"query part passes", with_pack([](auto& p) { p["compressed_download_url"] = "https://h/a.quimbraldict.zst?x=1#y"; }), ""},
      {"plain .zst", with_pack([](auto& p) { p["compressed_download_url"] = "https://h/a.zst"; }),
       "dictionary catalog pack en-ru has invalid field compressed_download_url"},
      {"capital extension", with_pack([](auto& p) { p["compressed_download_url"] = "https://h/a.QUIMBRALDICT.ZST"; }),
       "dictionary catalog pack en-ru has invalid field compressed_download_url"},
      {"repeated id after the first pack passed",
       [] { auto d = good_doc(); d["packs"].push_back(good_pack()); return d.dump(); }(),
       "dictionary catalog pack en-ru has invalid field id"},
      {"first pack is checked fully before the second",
       [] {
         auto d = good_doc();
         d["packs"][0]["title"] = "";
         // The second pack is wrong too, in its id. If all ids were checked before the titles, the
         // message would name "x y" and not the title of "en-ru".
         d["packs"].push_back(good_pack("x y"));
         return d.dump();
       }(),
       "dictionary catalog pack en-ru has invalid field title"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    const std::string error = parse_error(c.text);
    if (c.message == "parse") {
      // Searching backwards from position 0 can match only at the start, so this tests a prefix.
      // What follows is the parser's own wording, which is not fixed here.
      EXPECT_EQ(error.rfind("failed to parse dictionary catalog origin.json: ", 0), 0u) << error;
    } else {
      EXPECT_EQ(error, c.message);
    }
  }
  // An unknown key also has to be named in the message; the prefix test above would pass without
  // it.
  auto extra = parse_error(with_pack([](auto& p) { p["extra"] = 1; }));
  EXPECT_NE(extra.find("extra"), std::string::npos) << extra;
}

TEST(CatalogDocument, DigestsAreStoredInLowerCase) {
  auto doc = good_doc();
  doc["packs"][0]["sha256_hex"] = std::string(64, 'F');
  auto packs = catalog_from_index_json(doc.dump(), "o");
  ASSERT_TRUE(packs);
  // Upper case is accepted but not kept, so a later comparison with a digest written in lower case
  // needs no care about case.
  EXPECT_EQ((*packs)[0].sha256_hex, std::string(64, 'f'));
}

TEST(Rfc3339, AcceptsDateTimesOnly) {
  // 2024 is a leap year, so its 29 February exists. Fractions of a second, a numeric offset and
  // lower-case "t" and "z" are all allowed.
  for (const char* good : {"2026-05-25T00:00:00Z", "2024-02-29T23:59:60.123+05:30", "2026-05-25t00:00:00z"}) {
    EXPECT_TRUE(is_rfc3339(good)) << good;
  }
  // In order: no time, no zone, a 29 February in a year that is not a leap year, month 13, a
  // leading space, and an offset without its colon. The date itself is checked, not just the
  // pattern of digits.
  for (const char* bad : {"2026-05-25", "2026-05-25T00:00:00", "2025-02-29T00:00:00Z", "2026-13-01T00:00:00Z",
                          " 2026-05-25T00:00:00Z", "2026-05-25T00:00:00+0530"}) {
    EXPECT_FALSE(is_rfc3339(bad)) << bad;
  }
}

TEST(CatalogForOpen, CacheAbsentDamagedOrLocal) {
  TempDir dir;
  const auto url_source = DictionaryCatalogSource::from_url("https://example.invalid/index.json");
  // Having no cache yet is the normal state of a first start, so it gives the built-in catalog and
  // no error.
  auto none = load_catalog_for_open(dir.path(), url_source);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, bundled_catalog());

  std::filesystem::create_directories(dir.path() / "catalog-cache");
  // Valid JSON, but an array where an object is required: damage covers more than broken syntax.
  write_file(dir.path() / "catalog-cache" / "index.json", "[]");
  // Set up before the load so that it is listening when the warning is logged.
  qm::testing::LogCapture capture;
  auto damaged = load_catalog_for_open(dir.path(), url_source);
  ASSERT_TRUE(damaged) << damaged.error().message();
  EXPECT_EQ(*damaged, bundled_catalog());
  ASSERT_TRUE(capture.contains("Ignoring damaged dictionary catalog cache; using the built-in catalog"));
  const auto event = capture.with_message("Ignoring damaged dictionary catalog cache; using the built-in catalog")[0];
  EXPECT_EQ(event.value("error").value().rfind("failed to parse dictionary catalog ", 0), 0u);

  // A cache from a remote source that names a local file is damaged too.
  auto doc = good_doc();
  // The document is well formed and would be accepted from a local source. Only the kind of source
  // makes it damaged, so the check has to be repeated on reading the cache and not just at the
  // download.
  doc["packs"][0]["compressed_download_url"] = "file:///etc/x.quimbraldict.zst";
  write_file(dir.path() / "catalog-cache" / "index.json", doc.dump());
  auto local_in_remote = load_catalog_for_open(dir.path(), url_source);
  ASSERT_TRUE(local_in_remote);
  EXPECT_EQ(*local_in_remote, bundled_catalog());

  // A local index is read as is, and its defects are reported.
  write_file(dir.path() / "index.json", good_doc().dump());
  auto local = load_catalog_for_open(dir.path(), DictionaryCatalogSource::local_index(dir.path() / "index.json"));
  ASSERT_TRUE(local);
  EXPECT_EQ((*local)[0].id, "en-ru");
  // There is no fallback for a local index: somebody named that file on purpose, and quietly using
  // the built-in catalog would hide the mistake.
  auto missing = load_catalog_for_open(dir.path(), DictionaryCatalogSource::local_index(dir.path() / "nope.json"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message().rfind("failed to read dictionary catalog " + (dir.path() / "nope.json").string() + ": ", 0), 0u);
}

TEST(CatalogCache, SavedThroughTemporaryFiles) {
  TempDir dir;
  auto packs = catalog_from_index_json(good_doc().dump(), "o");
  ASSERT_TRUE(packs);
  ASSERT_TRUE(save_catalog_cache(dir.path() / "packs", *packs));
  const auto cache = dir.path() / "packs" / "catalog-cache";
  // The exact list shows that no temporary file is left beside the two finished ones.
  EXPECT_EQ(directory_names(cache), (std::vector<std::string>{"index.json", "meta.json"}));
  const std::string index = read_file(cache / "index.json");
  EXPECT_EQ(index.back(), '\n');
  // The file is indented by two spaces and ends with a newline, so a person can read it.
  EXPECT_NE(index.find("\n  \"schema_version\": 1,\n"), std::string::npos) << index;
  EXPECT_EQ(read_file(cache / "meta.json").back(), '\n');
  // The cache is kept under the packs folder, so the same folder has to be given for saving and
  // for loading. The packs come back equal, although the date of the document changes.
  auto reread = load_catalog_for_open(dir.path() / "packs", DictionaryCatalogSource::from_url("https://x/index.json"));
  ASSERT_TRUE(reread);
  EXPECT_EQ(*reread, *packs);
  const auto saved = nlohmann::json::parse(index);
  EXPECT_NE(saved["updated_at"], "2026-05-25T00:00:00Z");  // the time of saving
  EXPECT_TRUE(is_rfc3339(saved["updated_at"].get<std::string>()));
}

TEST(CatalogFetch, FromLoopbackServerAndLocalFiles) {
  TempDir dir;
  LoopbackServer server;
  server.serve("/index.json", {200, good_doc().dump(), "application/json"});
  server.serve("/broken.json", {500, "oops", "text/plain"});
  auto doc = good_doc();
  doc["packs"][0]["compressed_download_url"] = "file:///tmp/x.quimbraldict.zst";
  server.serve("/local.json", {200, doc.dump(), "application/json"});

  auto fetched = load_catalog_from_active_source(DictionaryCatalogSource::from_url(server.url("/index.json")));
  ASSERT_TRUE(fetched) << fetched.error().message();
  EXPECT_EQ(fetched->size(), 1u);

  auto failed = load_catalog_from_active_source(DictionaryCatalogSource::from_url(server.url("/broken.json")));
  ASSERT_FALSE(failed);
  // The server answered, with status 500, so this is Network and not CatalogUnreachable. Callers
  // can tell a refusal from being offline by the kind, since both messages begin alike.
  EXPECT_EQ(failed.error().kind, DictionaryRuntimeError::Kind::Network);
  EXPECT_EQ(failed.error().message().rfind("network error while accessing " + server.url("/broken.json") + ": ", 0), 0u);

  // Nobody listens any more (as offline, the host is not reached at all): the host cannot be
  // reached, which is another fault than an answer refused, and the text keeps the transfer's words.
  std::string gone;
  {
    LoopbackServer closed;
    // The address is taken while the server runs and used after it has stopped, so the port is a
    // real one on which nothing listens any more.
    gone = closed.url("/index.json");
  }
  auto unreachable = load_catalog_from_active_source(DictionaryCatalogSource::from_url(gone));
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error().kind, DictionaryRuntimeError::Kind::CatalogUnreachable);
  EXPECT_EQ(unreachable.error().message().rfind("network error while accessing " + gone + ": ", 0), 0u);
  // The prefix alone would pass the line above; this one asks for a reason after it.
  EXPECT_GT(unreachable.error().message().size(), ("network error while accessing " + gone + ": ").size());

  auto remote_local = load_catalog_from_active_source(DictionaryCatalogSource::from_url(server.url("/local.json")));
  ASSERT_FALSE(remote_local);
  EXPECT_EQ(remote_local.error().message(), "dictionary catalog pack en-ru has invalid field compressed_download_url");

  // A file:// override may name local packs.
  write_file(dir.path() / "index.json", doc.dump());
  // The path is absolute, so the address gets its third slash from it.
  const std::string file_url = "file://" + (dir.path() / "index.json").string();
  auto file = load_catalog_from_active_source(DictionaryCatalogSource::from_url(file_url));
  ASSERT_TRUE(file) << file.error().message();
  const std::string missing_url = "file://" + (dir.path() / "missing.json").string();
  auto missing = load_catalog_from_active_source(DictionaryCatalogSource::from_url(missing_url));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message().rfind("network error while accessing " + missing_url + ": No such file", 0), 0u)
      << missing.error().message();
}

TEST(BundledCatalog, DescribesTheCarriedPack) {
  const auto packs = bundled_catalog();
  ASSERT_EQ(packs.size(), 1u);
  EXPECT_EQ(packs[0].id, "quimbral-core-en-en");
  EXPECT_EQ(packs[0].title, "Quimbral Core English");
  // Both sizes are compared with the pack carried in the program, so replacing the pack without
  // updating the catalog entry fails here.
  EXPECT_EQ(packs[0].size_bytes, kCarriedPackSizeBytes);
  EXPECT_EQ(packs[0].compressed_size_bytes, carried_starter_pack_compressed().size());
  EXPECT_EQ(packs[0].compressed_download_url.rfind("https://", 0), 0u);
  EXPECT_TRUE(packs[0].compressed_download_url.ends_with("/dictionaries/quimbral-core-en-en.quimbraldict.zst"));
  // The built-in catalog passes the same checks as a fetched one.
  TempDir dir;
  // The built-in list never passes through the parser by itself; writing it out and reading it
  // back puts it through the document checks.
  ASSERT_TRUE(save_catalog_cache(dir.path(), packs));
  auto reread = load_catalog_from_path(dir.path() / "catalog-cache" / "index.json");
  ASSERT_TRUE(reread) << reread.error().message();
  EXPECT_EQ(*reread, packs);
}

// A catalog server that never stops sending, or sends a huge body, is cut off with a clear error
// instead of filling memory; a local file past the same bound, or one that is not a regular file,
// is refused the same way.
TEST(CatalogFetch, OversizedAndSpecialCatalogsAreRefused) {
  TempDir dir;
  LoopbackServer server;
  // A valid catalog padded with whitespace past the bound: it would parse if it were read.
  std::string padded = good_doc().dump();
  // Brings the text to exactly one byte past the bound. JSON allows whitespace after the document,
  // so size is the only fault; the other text ends exactly on the bound and has to be accepted.
  padded.append(kMaxCatalogBytes + 1 - padded.size(), ' ');
  std::string fitting = good_doc().dump();
  fitting.append(kMaxCatalogBytes - fitting.size(), ' ');
  // The row with the extra true sends no length in advance, so the bound has to be applied to the
  // bytes as they arrive. Trusting the announced length would let that body through.
  const struct {
    const char* description;
    ServedFile served;
    bool accepted;
  } cases[] = {
      {"announced body one byte past the bound", {200, padded, "application/json"}, false},
      {"chunked body with no length, past the bound", {200, padded, "application/json", true}, false},
      {"a body of exactly the bound", {200, fitting, "application/json"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    // Replaces what the same path served for the row before, so the expected address stays the
    // same.
    server.serve("/index.json", c.served);
    auto fetched = load_catalog_from_active_source(DictionaryCatalogSource::from_url(server.url("/index.json")));
    if (c.accepted) {
      EXPECT_TRUE(fetched) << fetched.error().message();
      continue;
    }
    ASSERT_FALSE(fetched);
    EXPECT_EQ(fetched.error().message(),
              "network error while accessing " + server.url("/index.json") + ": catalog is larger than 4 MiB");
  }

  write_file(dir.path() / "big.json", padded);
  // Opening a FIFO for reading normally blocks until somebody writes, so the loader has to refuse
  // it without waiting; otherwise this test would hang.
  ASSERT_EQ(::mkfifo((dir.path() / "fifo.json").c_str(), 0600), 0);
  // The texts are the system's own words for the errors EFBIG, EINVAL and EISDIR, looked for
  // anywhere in the message.
  const struct {
    const char* description;
    std::filesystem::path path;
    const char* text;
  } files[] = {
      {"a local file past the bound", dir.path() / "big.json", "File too large"},
      {"a FIFO nobody writes to", dir.path() / "fifo.json", "Invalid argument"},
      {"a folder", dir.path(), "Is a directory"},
  };
  for (const auto& f : files) {
    SCOPED_TRACE(f.description);
    const std::string url = "file://" + f.path.string();
    auto read = load_catalog_from_active_source(DictionaryCatalogSource::from_url(url));
    ASSERT_FALSE(read);
    EXPECT_NE(read.error().message().find(f.text), std::string::npos) << read.error().message();
  }
}

// Only an https address is held to https on redirects; the scheme's case must not matter.
TEST(HttpClient, HttpsIsRecognisedInAnyCase) {
  // Besides the case, the rows check that the scheme has to match as a whole: "httpsx" begins with
  // the right letters but is another scheme, and an address without a scheme does not count as
  // https.
  const struct {
    const char* url;
    bool https;
  } cases[] = {
      {"https://example.com/index.json", true},
      {"HTTPS://example.com/index.json", true},
      {"HtTpS://example.com/index.json", true},
      {"http://example.com/index.json", false},
      {"HTTP://example.com/index.json", false},
      {"example.com/index.json", false},
      {"httpsx://example.com/", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(is_https_address(c.url), c.https);
  }
}
