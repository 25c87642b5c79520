#include "boot/shared_module.h"

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <system_error>

#include "boot/library_order.h"
#include "boot/module_file.h"
#include "log/log.h"
#include "platform/linux/tesseract_labels.h"
#include "platform/recognizer_module.h"

namespace qm::boot {
namespace {

constexpr const char* kSharedModuleLog = "quimbral_desktop_vexa::boot";

void write_program_log(const void* event) { qm::log::write_event(*static_cast<const qm::log::Event*>(event)); }

// One client's calls through the module: the module's own calls, made on the first use.
class ModuleCalls final : public server::ServiceCalls {
 public:
  ModuleCalls(std::shared_ptr<SharedModule> module, server::ServerEndpoint endpoint, server::ClientOptions options)
      : module_(std::move(module)), endpoint_(std::move(endpoint)), options_(options) {}

  Result<server::AiLookupOutcome, server::ServerClientError> define_ai_lookup(
      std::string session_token, server::AiLookupRequest request, server::AiLookupCancelFlag cancel,
      server::AiLookupProgressCallback progress) override {
    auto calls = target();
    if (!calls) return Err{std::move(calls).error()};
    return calls.value()->define_ai_lookup(std::move(session_token), std::move(request), std::move(cancel),
                                           std::move(progress));
  }
  Result<server::AccountStatusAnswer, server::ServerClientError> fetch_account_status(
      std::string session_token, server::AccountStatusFetchReason reason) override {
    auto calls = target();
    if (!calls) return Err{std::move(calls).error()};
    return calls.value()->fetch_account_status(std::move(session_token), reason);
  }
  Result<server::FeedbackAvailability, server::ServerClientError> fetch_feedback_availability(
      std::string session_token) override {
    auto calls = target();
    if (!calls) return Err{std::move(calls).error()};
    return calls.value()->fetch_feedback_availability(std::move(session_token));
  }
  Result<server::FeedbackSubmitOutcome, server::ServerClientError> submit_feedback(
      std::string session_token, server::FeedbackSubmitRequest request) override {
    auto calls = target();
    if (!calls) return Err{std::move(calls).error()};
    return calls.value()->submit_feedback(std::move(session_token), std::move(request));
  }
  void clear_cached_channel_after_retryable_error(std::string_view reason,
                                                  const server::ServerClientError& error) override {
    if (auto calls = made()) calls->clear_cached_channel_after_retryable_error(reason, error);
  }
  bool has_cached_channel() const override {
    auto calls = made();
    return calls && calls->has_cached_channel();
  }
  bool has_runtime() const override {
    auto calls = made();
    return calls && calls->has_runtime();
  }

 private:
  std::shared_ptr<server::ServiceCalls> made() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  Result<std::shared_ptr<server::ServiceCalls>, server::ServerClientError> target() {
    if (auto calls = made()) return calls;
    auto entry = module_->wait();
    if (!entry) return Err{server::ServerClientError::runtime("the service module could not be loaded: " + entry.error().message())};
    static const server::ServiceModuleHost host{.write_log = &write_program_log};
    const server::ServiceModuleAnswer answer = server::ServiceModuleHandshake::ask(entry.value(), host);
    if (auto mismatch = server::ServiceModuleHandshake::mismatch(answer))
      return Err{server::ServerClientError::runtime("the service module could not be loaded: " + *mismatch)};
    server::ServiceBackend* backend = answer.made;
    if (!backend) return Err{server::ServerClientError::runtime("the service module gave no backend")};
    std::lock_guard lock(mutex_);
    if (!calls_) calls_ = backend->make_calls(endpoint_, options_);
    return calls_;
  }

  std::shared_ptr<SharedModule> module_;
  server::ServerEndpoint endpoint_;
  server::ClientOptions options_;
  mutable std::mutex mutex_;
  std::shared_ptr<server::ServiceCalls> calls_;
};

class ModuleBackend final : public server::ServiceBackend {
 public:
  explicit ModuleBackend(std::shared_ptr<SharedModule> module) : module_(std::move(module)) {}
  std::shared_ptr<server::ServiceCalls> make_calls(const server::ServerEndpoint& endpoint,
                                                   const server::ClientOptions& options) override {
    return std::make_shared<ModuleCalls>(module_, endpoint, options);
  }

 private:
  std::shared_ptr<SharedModule> module_;
};

// The recognizer in the module, made on the first use. Shared by the recognizer handed to the
// lookup services and its warm-up.
class ModuleRecognition {
 public:
  explicit ModuleRecognition(std::shared_ptr<SharedModule> module) : module_(std::move(module)) {}

  Result<platform::RecognizerModule*, platform::RecognitionError> target() {
    std::lock_guard lock(mutex_);
    if (made_) return made_.get();
    if (failure_) return Err{*failure_};
    auto entry = module_->wait();
    std::string why = entry ? std::string("the module gave no recognizer") : entry.error().message();
    if (entry) {
      static const platform::RecognizerModuleHost host{.write_log = &write_program_log};
      const platform::RecognizerModuleAnswer answer = platform::RecognizerModuleHandshake::ask(entry.value(), host);
      // What a module of another interface gave is never touched, not even to delete it.
      if (auto mismatch = platform::RecognizerModuleHandshake::mismatch(answer)) {
        why = *mismatch;
      } else {
        made_.reset(answer.made);
        made_now_.store(made_.get());
        if (made_) return made_.get();
      }
    }
    const std::string message = "Text recognition could not be loaded: " + why;
    failure_ = platform::RecognitionError{message, platform::tesseract_labels().failure_prefix + message};
    return Err{*failure_};
  }
  // The recognizer once made, without waiting for the module (a load under way has made none).
  [[nodiscard]] platform::RecognizerModule* made() const { return made_now_.load(); }

 private:
  std::shared_ptr<SharedModule> module_;
  std::mutex mutex_;
  std::unique_ptr<platform::RecognizerModule> made_;
  std::atomic<platform::RecognizerModule*> made_now_{nullptr};
  std::optional<platform::RecognitionError> failure_;
};

class ModuleRecognizer final : public platform::TextRecognizer {
 public:
  explicit ModuleRecognizer(std::shared_ptr<ModuleRecognition> module) : module_(std::move(module)) {}

  Result<platform::RecognizedText, platform::RecognitionError> recognize(
      const platform::RgbaView& image, const platform::RecognitionRequest& request) override {
    auto module = module_->target();
    if (!module) return Err{std::move(module).error()};
    return module.value()->recognizer().recognize(image, request);
  }
  platform::RecognizerLabels labels() const override {
    auto module = module_->target();
    return module ? module.value()->recognizer().labels() : platform::tesseract_labels();
  }
  platform::RecognizerLabels labels_for(std::string_view language) const override {
    auto module = module_->target();
    return module ? module.value()->recognizer().labels_for(language) : platform::tesseract_labels_for(language);
  }
  Result<void, platform::RecognitionError> check_model() override {
    auto module = module_->target();
    if (!module) return Err{std::move(module).error()};
    return module.value()->recognizer().check_model();
  }
  Result<void, platform::RecognitionError> check_model_for(std::string_view language) override {
    auto module = module_->target();
    if (!module) return Err{std::move(module).error()};
    return module.value()->recognizer().check_model_for(language);
  }
  Result<void, platform::RecognitionError> warm_language(std::string_view language, std::stop_token stop) override {
    auto module = module_->target();
    if (!module) return Err{std::move(module).error()};
    return module.value()->recognizer().warm_language(language, std::move(stop));
  }
  // A module never loaded has no threads; quitting does not load it.
  bool stop_workers(std::chrono::milliseconds limit) override {
    platform::RecognizerModule* made = module_->made();
    return !made || made->recognizer().stop_workers(limit);
  }

 private:
  std::shared_ptr<ModuleRecognition> module_;
};

}  // namespace

ModuleLoadError ModuleLoadError::refused(std::string refusal) { return {Kind::Refused, std::move(refusal)}; }
ModuleLoadError ModuleLoadError::no_thread(std::string_view error) {
  return {Kind::NoThread, "no thread to load it: " + std::string(error)};
}
ModuleLoadError ModuleLoadError::open(const char* loader_error) {
  return {Kind::Open, loader_error ? loader_error : "unknown dlopen failure"};
}
ModuleLoadError ModuleLoadError::no_entry_point(const char* loader_error, std::string_view entry) {
  return {Kind::NoEntryPoint, loader_error ? std::string(loader_error) : "no entry point " + std::string(entry)};
}

SharedModule::SharedModule(std::filesystem::path path, std::string entry)
    : path_(std::move(path)), entry_(std::move(entry)) {}

SharedModule::~SharedModule() {
  if (thread_.joinable()) thread_.join();
}

void SharedModule::start(std::function<void(const ModuleLoadResult&)> loaded) {
  std::unique_lock lock(mutex_);
  if (started_) {
    // Started by someone who waits for it (a call made before the load was asked for): the
    // outcome still reaches `loaded`.
    if (!loaded || listened_) return;
    listened_ = true;
    if (!outcome_) {
      loaded_ = std::move(loaded);
      return;
    }
    const ModuleLoadResult outcome = *outcome_;
    lock.unlock();
    loaded(outcome);
    return;
  }
  started_ = true;
  listened_ = static_cast<bool>(loaded);
  loaded_ = std::move(loaded);
  try {
    thread_ = std::thread([this] { load(); });
    pthread_setname_np(thread_.native_handle(), "quimbral-module");
  } catch (const std::system_error& error) {
    outcome_ = Err{ModuleLoadError::no_thread(error.what())};
    done_.notify_all();
  }
}

ModuleLoadResult SharedModule::wait() {
  start();
  std::unique_lock lock(mutex_);
  done_.wait(lock, [this] { return outcome_.has_value(); });
  return *outcome_;
}

namespace {

// The loader's text with the file's path where it names the file by its descriptor.
std::string with_path(const char* loader_error, const std::string& loader_name, const std::string& path) {
  std::string text = loader_error;
  const std::string named = loader_name + ":";
  for (std::size_t at = text.find(named); at != std::string::npos; at = text.find(named, at + path.size() + 1))
    text.replace(at, loader_name.size(), path);
  return text;
}

}  // namespace

ModuleLoadResult load_module_file(ModuleFile& file, std::string_view entry) {
  const std::string loader_name = file.loader_name();
  const std::string path = file.path().string();
  // RTLD_LOCAL: the module's symbols (its own copies of our libraries among them) never stand in
  // for the program's; nor do those of the libraries it brings in.
  void* handle = dlopen(loader_name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* error = dlerror();
    return Err{ModuleLoadError::open(error ? with_path(error, loader_name, path).c_str() : nullptr)};
  }
  // A module is never unloaded, and the loader keeps this name for it, even where the same file
  // was loaded before under another name and this dlopen only handed that object out: a later
  // dlopen of the name is given this module, so the number must never name another file.
  file.keep_open();
  dlerror();
  void* found = dlsym(handle, std::string(entry).c_str());
  const char* failed = dlerror();
  if (!found || failed) {
    return Err{ModuleLoadError::no_entry_point(failed ? with_path(failed, loader_name, path).c_str() : nullptr, entry)};
  }
  return found;
}

void SharedModule::load() {
  const auto started = std::chrono::steady_clock::now();
  auto file = open_module_file(path_);
  if (!file) {
    if (file.error().kind == ModuleFileError::Kind::CannotOpen) {
      ModuleLoadError error = ModuleLoadError::open(file.error().text.c_str());
      qm::log::error(kSharedModuleLog, "Shared module could not be loaded",
                     {{"operation", "module_load"}, {"path", path_.string()}, {"error", error.message()}});
      finish(Err{std::move(error)});
      return;
    }
    qm::log::error(kSharedModuleLog, "Shared module refused",
                   {{"operation", "module_load"}, {"path", path_.string()}, {"error", file.error().text}});
    finish(Err{ModuleLoadError::refused(std::move(file).error().text)});
    return;
  }
  // The libraries it needs first, one dlopen each: the loader's locks, which every thread of the
  // program takes to start a thread, load a plugin or look a symbol up, are then held for one
  // library's load at a time rather than for all of them at once (for a hundred milliseconds and
  // more on a loaded machine, which the main thread spent waiting to start a thread). One that
  // fails is left to the module's own dlopen, which reports it. They stay loaded, as the module does.
  // Read from the path, which nobody else can change now that its folders passed the checks; the
  // module itself is loaded from the file that was checked.
  const std::vector<LibraryToOpen> libraries = libraries_in_load_order(path_);
  for (std::size_t i = 0; i + 1 < libraries.size(); ++i) (void)dlopen(libraries[i].name.c_str(), RTLD_NOW | RTLD_LOCAL);
  ModuleLoadResult outcome = load_module_file(file.value(), entry_);
  const auto elapsed_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  if (outcome) {
    qm::log::info(kSharedModuleLog, "Shared module loaded",
                  {{"operation", "module_load"},
                   {"path", path_.string()},
                   {"libraries", static_cast<std::int64_t>(libraries.size())},
                   {"elapsed_ms", static_cast<std::int64_t>(elapsed_ms)}});
  } else {
    qm::log::error(kSharedModuleLog, "Shared module could not be loaded",
                   {{"operation", "module_load"}, {"path", path_.string()}, {"error", outcome.error().message()}});
  }
  finish(std::move(outcome));
}

void SharedModule::finish(ModuleLoadResult outcome) {
  std::function<void(const ModuleLoadResult&)> loaded;
  {
    std::lock_guard lock(mutex_);
    outcome_ = outcome;
    loaded = std::move(loaded_);
  }
  done_.notify_all();
  if (loaded) loaded(outcome);
}

std::filesystem::path module_path(std::string_view file_name) {
  const ModuleSearch search = module_search_of_this_process();
  if (search.module_dir && !search.module_dir->is_absolute()) {
    qm::log::warn(kSharedModuleLog, "Ignored a relative module folder",
                  {{"operation", "module_search"}, {"variable", "QUIMBRAL_MODULE_DIR"}, {"path", search.module_dir->string()}});
  }
  if (!search.program) {
    qm::log::warn(kSharedModuleLog, "The program's own file is unknown; using the installed module folder",
                  {{"operation", "module_search"}, {"path", search.installed_module_dir.string()}});
  }
  return find_module(file_name, search, [](const std::filesystem::path& file) {
    std::error_code error;
    return std::filesystem::exists(file, error);
  });
}

std::shared_ptr<server::ServiceBackend> module_service_backend(std::shared_ptr<SharedModule> module) {
  return std::make_shared<ModuleBackend>(std::move(module));
}

platform::LookupRecognition module_text_recognition(std::shared_ptr<SharedModule> module) {
  auto recognition = std::make_shared<ModuleRecognition>(std::move(module));
  platform::LookupRecognition out;
  out.recognizer = std::make_unique<ModuleRecognizer>(recognition);
  out.warm_up = [recognition](std::stop_token stop) {
    if (auto loaded = recognition->target()) loaded.value()->warm_up(std::move(stop));
  };
  return out;
}

}  // namespace qm::boot
