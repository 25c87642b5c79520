// libcurl loaded on first use: a transfer made only through the forwarding functions, with an
// option of each argument type (long, string, list, callback, object, curl_off_t) and read-backs, and
// the URL parser's calls.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "qm/lazy_curl.h"

namespace {

// libcurl takes any count other than the one it offered as a write error and ends the transfer, so
// the full count is returned.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

class LazyCurlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Loading comes first, because the curl calls after it are forwarded to the loaded library.
    ASSERT_TRUE(qm::lazy_curl::load()) << qm::lazy_curl::load_error();
    EXPECT_EQ(qm::lazy_curl::load_error(), "");
    ASSERT_EQ(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK);
    // The process id keeps test processes running at the same time from sharing a file.
    path_ = std::filesystem::temp_directory_path() / ("qm-lazy-curl-" + std::to_string(::getpid()));
    std::ofstream(path_) << "0123456789";
  }
  void TearDown() override { std::filesystem::remove(path_); }

  // Reads the file through libcurl from byte `from` on (CURLOPT_RESUME_FROM_LARGE).
  CURLcode fetch(curl_off_t from, std::string& body, curl_off_t& downloaded, char** effective_url) {
    CURL* handle = curl_easy_init();
    if (!handle) return CURLE_FAILED_INIT;
    // Kept in a member so the test can compare it with the effective URL after the handle is gone.
    url_ = "file://" + path_.string();
    curl_slist* headers = curl_slist_append(nullptr, "X-Test: 1");
    EXPECT_EQ(curl_easy_setopt(handle, CURLOPT_URL, url_.c_str()), CURLE_OK);
    EXPECT_EQ(curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, 5000L), CURLE_OK);
    // libcurl keeps the pointer and does not copy the list, so the list must outlive the transfer
    // and is freed only after it.
    EXPECT_EQ(curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers), CURLE_OK);
    EXPECT_EQ(curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, collect), CURLE_OK);
    EXPECT_EQ(curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body), CURLE_OK);
    EXPECT_EQ(curl_easy_setopt(handle, CURLOPT_RESUME_FROM_LARGE, from), CURLE_OK);
    const CURLcode code = curl_easy_perform(handle);
    EXPECT_EQ(curl_easy_getinfo(handle, CURLINFO_SIZE_DOWNLOAD_T, &downloaded), CURLE_OK);
    // The returned string belongs to the handle and dies with it, so a copy is made before the
    // cleanup. The caller frees that copy.
    EXPECT_EQ(curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, effective_url), CURLE_OK);
    *effective_url = *effective_url ? strdup(*effective_url) : nullptr;
    curl_slist_free_all(headers);
    curl_easy_cleanup(handle);
    return code;
  }

  std::filesystem::path path_;
  std::string url_;
};

TEST_F(LazyCurlTest, TransfersThroughTheForwardedCalls) {
  struct Case {
    curl_off_t from;
    CURLcode code;
    std::string body;
  };
  // The file has 10 bytes: starting at 4 leaves six, and starting at 11 is past the end, so the
  // resume fails with an empty body.
  for (const Case& c : {Case{0, CURLE_OK, "0123456789"}, Case{4, CURLE_OK, "456789"},
                        Case{11, CURLE_BAD_DOWNLOAD_RESUME, ""}}) {
    SCOPED_TRACE(c.from);
    std::string body;
    // A value no transfer reports, so a read-back that wrote nothing would show.
    curl_off_t downloaded = -1;
    char* effective = nullptr;
    const CURLcode code = fetch(c.from, body, downloaded, &effective);
    EXPECT_EQ(code, c.code) << curl_easy_strerror(code);
    EXPECT_EQ(body, c.body);
    EXPECT_EQ(downloaded, static_cast<curl_off_t>(c.body.size()));
    ASSERT_NE(effective, nullptr);
    EXPECT_EQ(std::string(effective), url_);
    std::free(effective);
  }
  EXPECT_STRNE(curl_easy_strerror(CURLE_BAD_DOWNLOAD_RESUME), "libcurl could not be loaded");
}

TEST_F(LazyCurlTest, ParsesUrls) {
  CURLU* url = curl_url();
  ASSERT_NE(url, nullptr);
  ASSERT_EQ(curl_url_set(url, CURLUPART_URL, "HTTPS://Example.org", 0), CURLUE_OK);
  char* part = nullptr;
  ASSERT_EQ(curl_url_get(url, CURLUPART_SCHEME, &part, 0), CURLUE_OK);
  EXPECT_STREQ(part, "https");
  curl_free(part);
  // The URL names no port; the flag asks for the scheme's default, which is 443 for https.
  ASSERT_EQ(curl_url_get(url, CURLUPART_PORT, &part, CURLU_DEFAULT_PORT), CURLUE_OK);
  EXPECT_STREQ(part, "443");
  curl_free(part);
  // The bracket opens an IPv6 address that never ends, so parsing must fail.
  EXPECT_NE(curl_url_set(url, CURLUPART_URL, "http://[", 0), CURLUE_OK);
  EXPECT_STRNE(curl_url_strerror(CURLUE_MALFORMED_INPUT), "libcurl could not be loaded");
  curl_url_cleanup(url);
}

}  // namespace
