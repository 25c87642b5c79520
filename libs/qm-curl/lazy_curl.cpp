// The libcurl functions the program calls, each forwarding to libcurl.so.4 loaded on the first
// call. curl_easy_setopt and curl_easy_getinfo take one argument after the option; its type
// follows from the option's number, as libcurl itself reads it.
#include "qm/lazy_curl.h"

// Defines the functions that curl.h wraps in type-checking macros.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>
#include <string>
#include <type_traits>

namespace {

#define QM_CURL_FUNCTIONS(X)                                                                 \
  X(curl_global_init, CURLcode (*)(long))                                                    \
  X(curl_easy_init, CURL* (*)())                                                             \
  X(curl_easy_setopt, CURLcode (*)(CURL*, CURLoption, ...))                                  \
  X(curl_easy_perform, CURLcode (*)(CURL*))                                                  \
  X(curl_easy_getinfo, CURLcode (*)(CURL*, CURLINFO, ...))                                   \
  X(curl_easy_cleanup, void (*)(CURL*))                                                      \
  X(curl_easy_strerror, const char* (*)(CURLcode))                                           \
  X(curl_slist_append, curl_slist* (*)(curl_slist*, const char*))                            \
  X(curl_slist_free_all, void (*)(curl_slist*))                                              \
  X(curl_free, void (*)(void*))                                                              \
  X(curl_url, CURLU* (*)())                                                                  \
  X(curl_url_cleanup, void (*)(CURLU*))                                                      \
  X(curl_url_get, CURLUcode (*)(CURLU*, CURLUPart, char**, unsigned int))              \
  X(curl_url_set, CURLUcode (*)(CURLU*, CURLUPart, const char*, unsigned int))               \
  X(curl_url_strerror, const char* (*)(CURLUcode))

struct Library {
#define QM_CURL_MEMBER(name, ...) std::type_identity_t<__VA_ARGS__> name = nullptr;
  QM_CURL_FUNCTIONS(QM_CURL_MEMBER)
#undef QM_CURL_MEMBER
  bool loaded = false;
  std::string error;
};

const Library& library() {
  static const Library loaded = [] {
    Library lib;
    // RTLD_LOCAL: its symbols never stand in for anyone else's; a second dlopen of the same
    // library (the service module's copy of this file) gets the same one.
    void* handle = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      const char* failed = dlerror();
      lib.error = failed ? failed : "libcurl.so.4 could not be loaded";
      return lib;
    }
    bool complete = true;
#define QM_CURL_RESOLVE(name, ...)                                   \
  lib.name = reinterpret_cast<__VA_ARGS__>(dlsym(handle, #name));    \
  if (!lib.name) {                                                   \
    complete = false;                                                \
    if (lib.error.empty()) lib.error = "libcurl.so.4 has no " #name; \
  }
    QM_CURL_FUNCTIONS(QM_CURL_RESOLVE)
#undef QM_CURL_RESOLVE
    lib.loaded = complete;
    return lib;
  }();
  return loaded;
}

// The library when it is loaded, else null.
const Library* loaded() {
  const Library& lib = library();
  return lib.loaded ? &lib : nullptr;
}

}  // namespace

namespace qm::lazy_curl {

bool load() { return loaded() != nullptr; }
std::string load_error() { return library().error; }

}  // namespace qm::lazy_curl

extern "C" {

CURLcode curl_global_init(long flags) {
  const Library* lib = loaded();
  return lib ? lib->curl_global_init(flags) : CURLE_FAILED_INIT;
}

CURL* curl_easy_init() {
  const Library* lib = loaded();
  return lib ? lib->curl_easy_init() : nullptr;
}

// A handle exists only when the library is loaded, so the calls on one need no check.
CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
  const Library* lib = loaded();
  if (!lib) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, option);
  CURLcode code;
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    code = lib->curl_easy_setopt(handle, option, va_arg(args, long));
  } else if (option < CURLOPTTYPE_OFF_T) {
    // Object and function pointers alike (libcurl reads both as pointers).
    code = lib->curl_easy_setopt(handle, option, va_arg(args, void*));
  } else if (option < CURLOPTTYPE_BLOB) {
    code = lib->curl_easy_setopt(handle, option, va_arg(args, curl_off_t));
  } else {
    code = lib->curl_easy_setopt(handle, option, va_arg(args, void*));
  }
  va_end(args);
  return code;
}

CURLcode curl_easy_perform(CURL* handle) {
  const Library* lib = loaded();
  return lib ? lib->curl_easy_perform(handle) : CURLE_FAILED_INIT;
}

// Every piece of information is given back through a pointer.
CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
  const Library* lib = loaded();
  if (!lib) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, info);
  void* out = va_arg(args, void*);
  va_end(args);
  return lib->curl_easy_getinfo(handle, info, out);
}

void curl_easy_cleanup(CURL* handle) {
  if (const Library* lib = loaded()) lib->curl_easy_cleanup(handle);
}

const char* curl_easy_strerror(CURLcode code) {
  const Library* lib = loaded();
  return lib ? lib->curl_easy_strerror(code) : "libcurl could not be loaded";
}

curl_slist* curl_slist_append(curl_slist* list, const char* text) {
  const Library* lib = loaded();
  return lib ? lib->curl_slist_append(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
  if (const Library* lib = loaded()) lib->curl_slist_free_all(list);
}

void curl_free(void* memory) {
  if (const Library* lib = loaded()) lib->curl_free(memory);
}

CURLU* curl_url() {
  const Library* lib = loaded();
  return lib ? lib->curl_url() : nullptr;
}

void curl_url_cleanup(CURLU* url) {
  if (const Library* lib = loaded()) lib->curl_url_cleanup(url);
}

CURLUcode curl_url_get(CURLU* url, CURLUPart part, char** out, unsigned int flags) {
  const Library* lib = loaded();
  return lib ? lib->curl_url_get(url, part, out, flags) : CURLUE_OUT_OF_MEMORY;
}

CURLUcode curl_url_set(CURLU* url, CURLUPart part, const char* text, unsigned int flags) {
  const Library* lib = loaded();
  return lib ? lib->curl_url_set(url, part, text, flags) : CURLUE_OUT_OF_MEMORY;
}

const char* curl_url_strerror(CURLUcode code) {
  const Library* lib = loaded();
  return lib ? lib->curl_url_strerror(code) : "libcurl could not be loaded";
}

}  // extern "C"
