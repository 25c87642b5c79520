#pragma once
// The Tesseract engines behind the recognizer. Each thread keeps one warm engine of its own: an
// engine must never be used by two threads at once, and making one costs about 100 ms plus a slow
// first recognition. A pool of worker threads, each with its own engine, shares batches of reads
// with the calling thread, and warms every engine at once.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/text_recognizer.h"

namespace tesseract {
class TessBaseAPI;
}

namespace qm::platform {

// "Tesseract text recognition failed: {message}".
[[nodiscard]] RecognitionError recognition_error(std::string message);

// What an engine loads: the models ("eng", "deu+eng") from the folder `data_path` (empty: the
// library's default, $TESSDATA_PREFIX included).
struct TesseractModel {
  std::string data_path;
  std::string models = "eng";
  bool operator==(const TesseractModel&) const = default;
};

// How many engines, each for a different model, a thread keeps: the source language's and the
// one it had before, so that switching "I'm reading" back costs no load on the thread that reads
// the pointer's line, while a third language replaces the one used longest ago (each engine holds
// its model's memory, 10 to 45 MB). A pool's worker keeps one, its last language's: the language
// before is then held by one engine rather than one per worker, and a switch back remakes the
// workers' engines side by side in the warm-up.
inline constexpr std::size_t kEnginesPerThread = 2;

// This thread's engine for `model`, made on the first call, with no word-list dictionaries; the
// thread keeps it (see kEnginesPerThread) and the other engine it may have. When the model's file
// is missing, the error is the sentence for the user (`missing_model`), found without loading
// anything.
[[nodiscard]] Result<tesseract::TessBaseAPI*, RecognitionError> engine_for(const TesseractModel& model);

// Whether `model`'s files are there and open as Tesseract's data, found without making an
// engine (about 15–20 ms, where an engine takes 100–160): the start-up asks it before Ready, and
// the warm-up after Ready makes each engine once. The error says which package holds the model
// (and, for English, the folder Tesseract searched).
[[nodiscard]] Result<void, RecognitionError> check_model_loads(const TesseractModel& model);

// How many engines have been made in this process, each one load of its models.
[[nodiscard]] std::uint64_t engines_made();
// How many engines the threads of this process hold now.
[[nodiscard]] std::size_t engines_kept();

// Reads 0 .. count-1 taken one at a time, in order, by every thread that drains the batch, each
// run with the taking thread's engine (or the error making it gave). Once abandoned, no thread
// takes another read; the reads already taken finish. Shared by the caller and the pool's
// workers; a read must own or share everything it touches, as a worker may run it after the
// caller has returned.
class EngineBatch {
 public:
  using Read = std::function<void(std::size_t index, Result<tesseract::TessBaseAPI*, RecognitionError> engine)>;
  EngineBatch(std::size_t count, TesseractModel model, Read read);

  [[nodiscard]] std::size_t size() const { return count_; }
  // Takes reads until none is left or the batch is abandoned. Any thread.
  void drain();
  // Blocks until every read has finished; only when the batch was not abandoned.
  void wait_for_all();
  // Blocks until every read has finished, `stop` is requested or `deadline` has passed; true when
  // all finished. Reads still under way go on unwaited; what they write belongs to them then.
  [[nodiscard]] bool wait_for_all(std::stop_token stop, std::chrono::steady_clock::time_point deadline);
  void abandon() { abandoned_ = true; }

 private:
  const std::size_t count_;
  const TesseractModel model_;
  const Read read_;
  std::atomic<std::size_t> next_{0};
  std::atomic<bool> abandoned_{false};
  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::size_t finished_ = 0;
};

// A lookup-sized RGBA crop of word-like blocks in seven lines, and a point on one of them: the
// layout finds lines in it and the workers read strips as in a lookup.
struct WarmUpCrop {
  std::uint32_t width = 320;
  std::uint32_t height = 180;
  std::vector<std::uint8_t> rgba;
  std::pair<double, double> focus{120.0, 86.0};
};
[[nodiscard]] WarmUpCrop warm_up_crop();

// How a pool's workers are scheduled. Background workers lower themselves once, as they start, to
// SCHED_IDLE (or to nice 19 where that is refused): they run only on a core nothing else wants,
// so their reads never take time from the user's programs or from the lookup's own road. An
// ordinary user cannot raise a thread again, so such a pool is for such work only.
enum class EnginePriority : std::uint8_t { Interactive, Background };

// Worker threads named "quimbral-ocr-1", "quimbral-ocr-2", … ("quimbral-ctx-1", … at Background
// priority), each with its own engine, of the last language it read in (see kEnginesPerThread).
// A job runs on whichever worker is free. Destroying the pool lets the queued jobs finish, then
// joins.
class EnginePool {
 public:
  explicit EnginePool(std::size_t threads, EnginePriority priority = EnginePriority::Interactive);
  ~EnginePool();
  EnginePool(const EnginePool&) = delete;
  EnginePool& operator=(const EnginePool&) = delete;

  [[nodiscard]] std::size_t size() const { return threads_.size(); }
  [[nodiscard]] EnginePriority priority() const { return priority_; }
  // Asks the workers to end once the jobs queued by then are done, and the warm-ups under way to
  // stop where they can; returns at once.
  void request_stop();
  // Waits until `deadline` for every worker to end (after request_stop); true when all have. A
  // worker inside the engine's own code (making an engine, at the lowest priority on a busy
  // machine, can take minutes) cannot be interrupted: after false, destroying the pool waits for
  // it, so a program that must end now ends without destroying it.
  [[nodiscard]] bool wait_stopped(std::chrono::steady_clock::time_point deadline);
  // Lets as many workers as the batch has reads (at most every worker) drain it.
  void share(const std::shared_ptr<EngineBatch>& batch);

  // Makes the engine of every worker and of the calling thread for `model`, at the same time
  // rather than one after the other (the warm-up then costs about one engine's time instead of
  // one per thread), and runs each way of reading on it once, so the first real lookup is not
  // slow: a single line, the layout, and a whole read in `page_segmentation_mode`. Blocks until
  // all are warm, or returns success as soon as `stop` is requested (the workers finish on their
  // own). Else the calling thread's failure, then the first worker's.
  [[nodiscard]] Result<void, RecognitionError> warm_everywhere(const TesseractModel& model,
                                                               int page_segmentation_mode, std::stop_token stop);
  // The same for every worker's engine only, without waiting: each worker warms its engine when it
  // comes to the job (a job already queued runs first), unless the pool is being destroyed by
  // then. A failure shows at the first read.
  void warm_workers(const TesseractModel& model, int page_segmentation_mode);

 private:
  void post(std::function<void()> job);
  void run();

  const EnginePriority priority_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::size_t running_ = 0;  // workers not yet out of run()
  std::condition_variable ended_;
  std::stop_source warm_ups_;  // requested as the pool is stopped
  std::vector<std::thread> threads_;
};

}  // namespace qm::platform
