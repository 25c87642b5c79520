#pragma once
// The console and daily-file sinks of the logging pipeline.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "qm/result.h"
#include "log/log.h"

namespace qm::debug {

using WallClock = std::function<std::chrono::system_clock::time_point()>;

// One line: time stamp (UTC, microseconds), level, target, message, then fields as name=value.
[[nodiscard]] std::string format_log_line(const qm::log::Event& event, std::chrono::system_clock::time_point at,
                                          bool colour);

// While set, the console sink writes nothing (the other sinks go on): a launch that only passes
// a request to the running instance prints nothing when that works. Any thread.
void set_console_quiet(bool quiet);

class ConsoleSink final : public qm::log::Sink {
 public:
  ConsoleSink(bool colour, WallClock clock);
  void write(const qm::log::Event& event) override;
  void flush(std::chrono::milliseconds) override;

 private:
  bool colour_;
  WallClock clock_;
  std::mutex mutex_;
};

inline constexpr std::string_view kLogFilePrefix = "quimbral-desktop-vexa.log";
inline constexpr std::size_t kMaxLogFiles = 8;
inline constexpr std::size_t kLogQueueCapacity = 128000;

// "quimbral-desktop-vexa.log.YYYY-MM-DD" for the UTC date of `at`.
[[nodiscard]] std::string log_file_name_for(std::chrono::system_clock::time_point at);
// Deletes the oldest log files (ordered by the date in their names, which Linux can trust more
// than creation times) so that at most `keep` remain.
void prune_log_files(const std::filesystem::path& dir, std::size_t keep);

// A non-blocking writer over the daily file. Producers only enqueue formatted lines (a line that
// finds the queue full is dropped); one thread writes them and starts a new file on the first
// write after midnight UTC.
// Why the log file could not be opened: the system's text for the folder or the file.
struct LogFileError {
  enum class Kind : std::uint8_t { CreateFolder, OpenFile };
  Kind kind = Kind::OpenFile;
  std::string detail;
  [[nodiscard]] const std::string& message() const { return detail; }
};

class FileLogWriter final : public qm::log::Sink {
 public:
  [[nodiscard]] static Result<std::shared_ptr<FileLogWriter>, LogFileError> open(std::filesystem::path dir,
                                                                                 WallClock clock,
                                                                                 std::size_t capacity = kLogQueueCapacity);
  ~FileLogWriter() override;
  void write(const qm::log::Event& event) override;
  void enqueue_line(std::string line);
  // Waits at most `limit` until every queued line is on disk.
  void flush(std::chrono::milliseconds limit) override;
  [[nodiscard]] std::uint64_t dropped_lines() const { return dropped_.load(); }
  [[nodiscard]] std::filesystem::path current_file() const;
  // True once a write, flush or open of the file failed (a full disk, say). The first failure
  // is reported once on stderr and as an error event; the writer goes on trying.
  [[nodiscard]] bool write_failed() const { return write_failed_.load(); }

 private:
  FileLogWriter(std::filesystem::path dir, WallClock clock, std::size_t capacity);
  bool open_for(std::chrono::system_clock::time_point at);
  void run();
  void report_write_failure(int code);

  std::filesystem::path dir_;
  WallClock clock_;
  std::size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> queue_;
  bool stopping_ = false;
  std::size_t in_flight_ = 0;
  std::atomic<std::uint64_t> dropped_{0};
  std::atomic<bool> write_failed_{false};
  std::FILE* file_ = nullptr;
  std::string file_name_;     // guarded by mutex_, for readers
  std::string current_name_;  // the writer thread's own copy
  std::thread thread_;
};

}  // namespace qm::debug
