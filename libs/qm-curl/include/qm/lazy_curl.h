#pragma once
// libcurl loaded on its first use (qm_curl): every curl_* function the program calls loads
// libcurl.so.4 once, on whichever thread calls first, and forwards to it. When it cannot be
// loaded, the calls fail the way libcurl's own do when out of resources: curl_easy_init and
// curl_url give null, curl_global_init and the rest an error code. Any thread.
#include <string>

namespace qm::lazy_curl {

// Loads libcurl now if nobody has; true when it is loaded.
bool load();
// The loader's text when libcurl could not be loaded (naming the file); empty otherwise.
[[nodiscard]] std::string load_error();

}  // namespace qm::lazy_curl
