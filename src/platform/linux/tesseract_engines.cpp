#include "platform/linux/tesseract_engines.h"

#include <dlfcn.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>
#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <latch>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>

#include "platform/recognition_languages.h"

namespace qm::platform {
namespace {

// Tesseract's inner loops ask OpenMP for a team of threads each. This recognizer runs one engine
// per thread and reads lines on several threads itself, so such teams only spin and burn CPU.
// Allowing no active parallel level makes every parallel region run on the thread that meets it.
// The setting belongs to the calling thread, so each engine thread makes it before its first use.
// (bench_ocr, loaded machine: 108 ms of CPU per lookup this way, 119 ms with OMP_THREAD_LIMIT=1
// set before start; without either the notes measured 3-4 times the CPU.)
void run_openmp_regions_on_this_thread() {
  using SetLevels = void (*)(int);
  static const auto set_levels = reinterpret_cast<SetLevels>(dlsym(RTLD_DEFAULT, "omp_set_max_active_levels"));
  if (set_levels) set_levels(0);  // absent: the library was built without OpenMP
}

// "debug_file" is one of Tesseract's process-wide parameters, not an engine's own: every engine
// shares it and its print function reads it on each call. So it is set once, before the first
// engine exists, and never by engine threads starting side by side. Init leaves it as set.
void send_tesseract_messages_nowhere() {
  static std::once_flag once;
  std::call_once(once, [] {
    tesseract::TessBaseAPI api;
    api.SetVariable("debug_file", "/dev/null");  // no "Invalid resolution" lines on stderr
  });
}

// Every engine alive, counted by the deleter of the engines the threads keep.
std::atomic<std::size_t> g_engines_kept{0};
struct EngineDeleter {
  void operator()(tesseract::TessBaseAPI* api) const {
    delete api;
    --g_engines_kept;
  }
};
using Engine = std::unique_ptr<tesseract::TessBaseAPI, EngineDeleter>;

// The engines of one thread, for its life: at most `kept` (kEnginesPerThread, one on a pool's
// worker), each for its own model, the one used longest ago making way for a new model.
struct ThreadEngine {
  Engine api;
  TesseractModel model;
  std::uint64_t last_used = 0;
};
struct ThreadEngines {
  std::array<ThreadEngine, kEnginesPerThread> slots;
  std::size_t kept = kEnginesPerThread;
  std::uint64_t uses = 0;

  tesseract::TessBaseAPI* find(const TesseractModel& model) {
    for (auto& slot : slots)
      if (slot.api && slot.model == model) {
        slot.last_used = ++uses;
        return slot.api.get();
      }
    return nullptr;
  }
  // Replaces the engine for `model` if there is one, else an empty slot, else the one used longest ago.
  tesseract::TessBaseAPI* keep(Engine api, const TesseractModel& model) {
    const auto kept_slots = std::span(slots).first(kept);
    ThreadEngine* target = nullptr;
    for (auto& slot : kept_slots)
      if (slot.api && slot.model == model) target = &slot;
    if (!target)
      for (auto& slot : kept_slots)
        if (!slot.api) {
          target = &slot;
          break;
        }
    if (!target) {
      target = &kept_slots[0];
      for (auto& slot : kept_slots)
        if (slot.last_used < target->last_used) target = &slot;
    }
    target->api.reset();
    *target = {std::move(api), model, ++uses};
    return target->api.get();
  }
  // Lets the engine go that keep() would replace for `model`, before the next one is made: that
  // one's memory then comes from the old one's, already the process's, rather than from the
  // system (which leaves the old memory unused in the thread's arena, and costs page faults).
  void make_room_for(const TesseractModel& model) {
    const auto kept_slots = std::span(slots).first(kept);
    ThreadEngine* oldest = nullptr;
    for (auto& slot : kept_slots) {
      if (!slot.api || slot.model == model) return;
      if (!oldest || slot.last_used < oldest->last_used) oldest = &slot;
    }
    if (oldest) oldest->api.reset();
  }
};
thread_local ThreadEngines t_engines;
std::atomic<std::uint64_t> g_engines_made{0};

// The first model of `model.models` whose file is not in the data folder, as the user's sentence;
// none when all are there (Init may still fail on a damaged file).
std::optional<RecognitionError> missing_model_file(const TesseractModel& model) {
  const std::string folder = tesseract_data_folder(model.data_path);
  std::string_view models = model.models;
  while (!models.empty()) {
    const std::size_t plus = models.find('+');
    const std::string_view name = models.substr(0, plus);
    models = plus == std::string_view::npos ? std::string_view() : models.substr(plus + 1);
    std::error_code error;
    if (std::filesystem::is_regular_file(folder + std::string(name) + ".traineddata", error)) continue;
    if (const RecognitionLanguage* language = language_reading(name)) {
      const std::string text = missing_model_text(*language);
      return RecognitionError{text, text, true};
    }
  }
  return std::nullopt;
}

// Tesseract could not load a model: its Init failed. One kind; `searched` is the folder it
// looked in for the model files (possibly empty), which the English data's message names.
struct ModelNotLoaded {
  std::string searched;
};

ModelNotLoaded model_not_loaded(tesseract::TessBaseAPI& api) {
  const char* searched = api.GetDatapath();
  return {searched ? searched : ""};
}

// A fresh engine for `model`, made this thread's engine for it.
Result<tesseract::TessBaseAPI*, ModelNotLoaded> make_engine(const TesseractModel& model) {
  run_openmp_regions_on_this_thread();
  send_tesseract_messages_nowhere();
  t_engines.make_room_for(model);
  Engine api(new tesseract::TessBaseAPI);
  ++g_engines_kept;
  // No language correction: the word-list dictionaries are switched off at Init (they can only be
  // set there). Tesseract 5's LSTM recogniser still decodes with its own built-in word model; the
  // only switch for that (lstm_use_matrix=0) runs words together ("on this" -> "onthis") and costs
  // 1-2.5 points of word accuracy, so it stays on.
  std::vector<std::string> names = {"load_system_dawg", "load_freq_dawg"};
  std::vector<std::string> values = {"0", "0"};
  const char* path = model.data_path.empty() ? nullptr : model.data_path.c_str();
  ++g_engines_made;
  if (api->Init(path, model.models.c_str(), tesseract::OEM_LSTM_ONLY, nullptr, 0, &names, &values, false) != 0)
    return Err{model_not_loaded(*api)};
  return t_engines.keep(std::move(api), model);
}

// "English", "German", "German and English": what a failure to load `models` names.
std::string models_named(const std::string& models) {
  std::string named;
  std::string_view rest = models;
  while (!rest.empty()) {
    const std::size_t plus = rest.find('+');
    const std::string_view name = rest.substr(0, plus);
    rest = plus == std::string_view::npos ? std::string_view() : rest.substr(plus + 1);
    const RecognitionLanguage* language = language_reading(name);
    const std::string shown(language ? language->name : name);
    named += named.empty() ? shown : " and " + shown;
  }
  return named;
}

Result<void, RecognitionError> timed_out(std::chrono::milliseconds timeout) {
  return Err{recognition_error("timed out after " + std::to_string(timeout.count()) + " ms")};
}

// One recognition of `grey` in `mode`, its results walked as a reading walks them.
Result<void, RecognitionError> warm_reading(tesseract::TessBaseAPI& api, const std::vector<std::uint8_t>& grey,
                                            int width, int height, tesseract::PageSegMode mode) {
  constexpr std::chrono::milliseconds timeout = std::chrono::seconds(30);
  api.SetPageSegMode(mode);
  api.SetImage(grey.data(), width, height, 1, width);
  tesseract::ETEXT_DESC monitor;
  monitor.set_deadline_msecs(int(timeout.count()));
  const int status = api.Recognize(&monitor);
  if (monitor.deadline_exceeded() || status != 0) {
    api.Clear();
    if (monitor.deadline_exceeded()) return timed_out(timeout);
    return Err{recognition_error("the engine could not recognise the image")};
  }
  if (std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator()); it) {
    it->Begin();
    do {
      if (it->Empty(tesseract::RIL_SYMBOL)) continue;
      if (it->IsAtBeginningOf(tesseract::RIL_TEXTLINE)) {
        (void)it->Confidence(tesseract::RIL_TEXTLINE);
        std::unique_ptr<char[]> line(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
      }
      int left = 0, top = 0, right = 0, bottom = 0;
      (void)it->BoundingBox(tesseract::RIL_SYMBOL, &left, &top, &right, &bottom);
      std::unique_ptr<char[]> symbol(it->GetUTF8Text(tesseract::RIL_SYMBOL));
    } while (it->Next(tesseract::RIL_SYMBOL));
  }
  api.Clear();
  return {};
}

// This thread's engine, made and run once each way: a line of a few dark bars on white, enough
// for an engine to load and run its recogniser once; then the layout and the whole read, which
// are first-time slow as well. Each step checks the stop first: making an engine cannot be
// interrupted, so a quit during the warm-up waits for at most the one being made on each thread.
Result<void, RecognitionError> warm_engine(const TesseractModel& model, int page_segmentation_mode,
                                           const std::stop_token& stop) {
  if (stop.stop_requested()) return {};
  auto engine = engine_for(model);
  if (!engine) return Err{engine.error()};
  if (stop.stop_requested()) return {};
  tesseract::TessBaseAPI& api = **engine;
  constexpr int w = 96, h = 24;
  std::vector<std::uint8_t> grey(std::size_t(w) * h, 255);
  for (int y = 6; y < 18; ++y)
    for (int x = 8; x < 88; ++x)
      if ((x / 4) % 3 == 0) grey[std::size_t(y) * w + x] = 0;
  if (auto read = warm_reading(api, grey, w, h, tesseract::PSM_SINGLE_LINE); !read) return read;
  if (stop.stop_requested()) return {};
  api.SetPageSegMode(tesseract::PSM_SPARSE_TEXT);
  api.SetImage(grey.data(), w, h, 1, w);
  std::unique_ptr<tesseract::PageIterator> layout(api.AnalyseLayout());
  layout.reset();
  api.Clear();
  return warm_reading(api, grey, w, h, static_cast<tesseract::PageSegMode>(page_segmentation_mode));
}

// The calling thread at the lowest priority there is: SCHED_IDLE, else nice 19 (a thread's nice
// is its own on Linux). Neither can be undone without privileges.
void lower_this_thread() {
  sched_param param{};
  param.sched_priority = 0;
  if (pthread_setschedparam(pthread_self(), SCHED_IDLE, &param) == 0) return;
  (void)setpriority(PRIO_PROCESS, id_t(gettid()), 19);
}

}  // namespace

RecognitionError recognition_error(std::string message) {
  return {message, "Tesseract text recognition failed: " + message};
}

Result<tesseract::TessBaseAPI*, RecognitionError> engine_for(const TesseractModel& model) {
  if (tesseract::TessBaseAPI* kept = t_engines.find(model)) return kept;
  if (model.models != "eng")
    if (auto missing = missing_model_file(model)) return Err{std::move(*missing)};
  auto made = make_engine(model);
  if (!made) return Err{recognition_error("could not load the " + models_named(model.models) + " model")};
  return *made;
}

// Opens the model's files as an engine's Init does and reads their settings, then stops: neither
// the recognizer's network nor the legacy tables Tesseract builds beside it (its table of
// confusable characters is most of an engine's making) are loaded. About a seventh of the
// making of an engine, for the same answer on whether the files are there and readable.
Result<void, ModelNotLoaded> open_model_files(const TesseractModel& model) {
  send_tesseract_messages_nowhere();
  tesseract::TessBaseAPI api;
  std::vector<std::string> names = {"tessedit_init_config_only"};
  std::vector<std::string> values = {"1"};
  const char* path = model.data_path.empty() ? nullptr : model.data_path.c_str();
  if (api.Init(path, model.models.c_str(), tesseract::OEM_LSTM_ONLY, nullptr, 0, &names, &values, false) != 0)
    return Err{model_not_loaded(api)};
  return {};
}

Result<void, RecognitionError> check_model_loads(const TesseractModel& model) {
  if (model.models != "eng")
    if (auto missing = missing_model_file(model)) return Err{std::move(*missing)};
  auto made = open_model_files(model);
  if (made) return {};
  if (model.models != "eng") return Err{recognition_error("could not load the " + models_named(model.models) + " model")};
  // The folder Tesseract settled on: the configured one, else $TESSDATA_PREFIX, else its own.
  std::string message = "Text recognition needs Tesseract's English data (Debian: tesseract-ocr-eng).";
  if (!made.error().searched.empty()) message += " Searched: " + made.error().searched + "eng.traineddata.";
  return Err{RecognitionError{message, message}};
}

std::uint64_t engines_made() { return g_engines_made.load(); }

std::size_t engines_kept() { return g_engines_kept.load(); }

EngineBatch::EngineBatch(std::size_t count, TesseractModel model, Read read)
    : count_(count), model_(std::move(model)), read_(std::move(read)) {}

void EngineBatch::drain() {
  for (;;) {
    if (abandoned_.load()) return;
    std::size_t i = next_.load();
    do {
      if (i >= count_) return;
    } while (!next_.compare_exchange_weak(i, i + 1));
    read_(i, engine_for(model_));
    std::lock_guard lock(mutex_);
    ++finished_;
    changed_.notify_all();
  }
}

void EngineBatch::wait_for_all() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return finished_ == count_; });
}

bool EngineBatch::wait_for_all(std::stop_token stop, std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  return changed_.wait_until(lock, stop, deadline, [&] { return finished_ == count_; });
}

EnginePool::EnginePool(std::size_t threads, EnginePriority priority) : priority_(priority) {
  // Named here rather than by the thread itself, so the names are in place when this returns.
  // Each background worker lowers itself before this returns, so no job of the pool ever runs
  // above the lowest priority.
  const bool background = priority == EnginePriority::Background;
  std::latch lowered(background ? std::ptrdiff_t(threads) : 0);
  for (std::size_t i = 0; i < threads; ++i) {
    threads_.emplace_back([this, background, &lowered] {
      if (background) {
        lower_this_thread();
        lowered.count_down();
      }
      run();
      {
        std::lock_guard lock(mutex_);
        --running_;
      }
      ended_.notify_all();
    });
    ++running_;
    const std::string name = (background ? "quimbral-ctx-" : "quimbral-ocr-") + std::to_string(i + 1);
    pthread_setname_np(threads_.back().native_handle(), name.c_str());
  }
  lowered.wait();
}

EnginePool::~EnginePool() {
  request_stop();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
}

void EnginePool::request_stop() {
  warm_ups_.request_stop();
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
}

bool EnginePool::wait_stopped(std::chrono::steady_clock::time_point deadline) {
  {
    std::unique_lock lock(mutex_);
    if (!ended_.wait_until(lock, deadline, [&] { return running_ == 0; })) return false;
  }
  for (auto& t : threads_)
    if (t.joinable()) t.join();
  return true;
}

void EnginePool::share(const std::shared_ptr<EngineBatch>& batch) {
  for (std::size_t k = 0; k < std::min(size(), batch->size()); ++k) post([batch] { batch->drain(); });
}

WarmUpCrop warm_up_crop() {
  WarmUpCrop crop;
  const std::uint32_t cw = crop.width;
  crop.rgba.assign(std::size_t(cw) * crop.height * 4, 255);
  for (std::uint32_t line = 0; line < 7; ++line)
    for (std::uint32_t y = 12 + line * 23; y < 12 + line * 23 + 11; ++y)
      for (std::uint32_t x = 10; x < 300; ++x)
        if ((x / 3) % 2 == 0 && (x / 37) % 4 != 3)
          for (int c = 0; c < 3; ++c) crop.rgba[(y * cw + x) * 4 + c] = 20;
  return crop;
}

Result<void, RecognitionError> EnginePool::warm_everywhere(const TesseractModel& model, int page_segmentation_mode,
                                                           std::stop_token stop) {
  const auto warm = [model, page_segmentation_mode](const std::stop_token& stop) {
    return warm_engine(model, page_segmentation_mode, stop);
  };
  // Each job waits at the latch until all have started, so that no worker takes two and leaves
  // another cold.
  struct WorkerWarmUp {
    std::latch started;
    std::mutex mutex;
    std::condition_variable_any changed;
    std::size_t finished = 0;
    std::optional<RecognitionError> failure;
    explicit WorkerWarmUp(std::size_t n) : started(std::ptrdiff_t(n)) {}
  };
  const std::size_t n = size();
  auto workers_warm = std::make_shared<WorkerWarmUp>(n);
  for (std::size_t i = 0; i < n; ++i)
    post([workers_warm, warm, stop] {
      workers_warm->started.arrive_and_wait();
      auto warmed = warm(stop);
      std::lock_guard lock(workers_warm->mutex);
      if (!warmed && !workers_warm->failure) workers_warm->failure = warmed.error();
      ++workers_warm->finished;
      workers_warm->changed.notify_all();
    });
  auto here = warm(stop);
  // Workers never block for long, but a quit need not wait for them either.
  std::unique_lock lock(workers_warm->mutex);
  workers_warm->changed.wait(lock, stop, [&] { return workers_warm->finished == n; });
  if (stop.stop_requested()) return {};
  if (!here) return here;
  if (workers_warm->failure) return Err{*workers_warm->failure};
  return {};
}

void EnginePool::warm_workers(const TesseractModel& model, int page_segmentation_mode) {
  // As in warm_everywhere, each job waits until all have started, so every worker takes one.
  auto started = std::make_shared<std::latch>(std::ptrdiff_t(size()));
  for (std::size_t i = 0; i < size(); ++i)
    post([started, model, page_segmentation_mode, stop = warm_ups_.get_token()] {
      started->arrive_and_wait();
      (void)warm_engine(model, page_segmentation_mode, stop);
    });
}

void EnginePool::post(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void EnginePool::run() {
  // A worker reads in the language of the lookups, the one warmed last: the language before it
  // stays on the thread that warms (the capture thread), so keeping it costs one engine, not one
  // per worker; switching back remakes the workers' engines, at the same time, in the warm-up.
  t_engines.kept = 1;
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
}

}  // namespace qm::platform
