#pragma once
// The program's shared modules (the service client's gRPC code, the text recognizer's Tesseract
// code): found beside the program and
// loaded on a thread of their own once the window is shown, so their libraries stay off the
// start-up path. Whoever needs a module before then waits for it. Any thread.
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "boot/module_file.h"
#include "platform/lookup_services.h"
#include "qm/result.h"
#include "server/service_calls.h"

namespace qm::boot {

// Why a shared module could not be loaded. The text names the file where the loader's does.
struct ModuleLoadError {
  enum class Kind : std::uint8_t {
    Refused,       // open_module_file's refusal: never handed to dlopen
    NoThread,      // no thread could be started for the load
    Open,          // the file could not be opened, or dlopen failed
    NoEntryPoint,  // the file loaded but has no such entry point
  };
  Kind kind = Kind::Open;
  std::string text;
  [[nodiscard]] const std::string& message() const { return text; }

  [[nodiscard]] static ModuleLoadError refused(std::string refusal);
  [[nodiscard]] static ModuleLoadError no_thread(std::string_view error);
  [[nodiscard]] static ModuleLoadError open(const char* loader_error);
  [[nodiscard]] static ModuleLoadError no_entry_point(const char* loader_error, std::string_view entry);
};

using ModuleLoadResult = Result<void*, ModuleLoadError>;

// Loads the checked `file` itself (through its descriptor, never its path) and looks `entry` up
// in it: the entry point, or the loader's text with the file's path where the loader names it by
// its descriptor. Once dlopen took it, the file stays open for the rest of the process
// (ModuleFile::keep_open). The libraries the module needs are not opened first here (SharedModule
// does that). Any thread.
[[nodiscard]] ModuleLoadResult load_module_file(ModuleFile& file, std::string_view entry);

class SharedModule {
 public:
  SharedModule(std::filesystem::path path, std::string entry);
  ~SharedModule();
  SharedModule(const SharedModule&) = delete;
  SharedModule& operator=(const SharedModule&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  // Starts the load on a thread of its own; later calls start nothing. `loaded` is called once
  // with the outcome, on that thread; when the load was already started without one (by `wait`),
  // the first `loaded` given is called all the same, at once on the calling thread if the load
  // is done by then.
  void start(std::function<void(const ModuleLoadResult&)> loaded = {});
  // The module's entry point once loaded, or the error naming the file: dlerror's text, or why
  // the file was refused before the loader saw it (module_file.h). Starts the load when nobody has.
  [[nodiscard]] ModuleLoadResult wait();

 private:
  void load();
  void finish(ModuleLoadResult outcome);
  std::filesystem::path path_;
  std::string entry_;
  std::mutex mutex_;
  std::condition_variable done_;
  bool started_ = false;
  bool listened_ = false;  // a `loaded` was given
  std::optional<ModuleLoadResult> outcome_;
  std::function<void(const ModuleLoadResult&)> loaded_;
  std::thread thread_;
};

// Where the program's module `file_name` is (see find_module): under QUIMBRAL_MODULE_DIR when it
// is absolute; else in the lib/quimbral beside the program's bin/; the build tree's lib/quimbral
// only for a program that runs from that build tree. Never a relative path.
[[nodiscard]] std::filesystem::path module_path(std::string_view file_name);

// The service backend in the module: each client's calls wait for the module on their first
// use; when it cannot be loaded, they fail with a Runtime error naming the loader's text.
[[nodiscard]] std::shared_ptr<server::ServiceBackend> module_service_backend(std::shared_ptr<SharedModule> module);

// The text recognizer in the module and its warm-up: each call waits for the module (a lookup
// starts only at Ready, long after the load began); when it cannot be loaded, the model check
// fails with "Text recognition could not be loaded: " and the loader's text, which stops the
// start-up, and a recognition fails with it.
[[nodiscard]] platform::LookupRecognition module_text_recognition(std::shared_ptr<SharedModule> module);

inline constexpr const char* kServiceModuleFile = "quimbral-service.so";
inline constexpr const char* kRecognizerModuleFile = "quimbral-ocr.so";

}  // namespace qm::boot
