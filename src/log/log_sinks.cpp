/*
 * Turns events into text lines and writes them to standard output and to one log file per UTC day.
 * The console sink writes on the logging thread. The file sink formats there too but only queues
 * the line; its own thread takes the queue in batches, picks the day's file, writes and flushes.
 * mutex_ guards the queue, stopping_, in_flight_ and file_name_, while file_ and current_name_
 * belong to the writer thread once it runs. One condition variable signals new lines, finished
 * batches and the stop request.
 */
#include "log/log_sinks.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

namespace qm::debug {
namespace {

std::string_view level_colour(qm::log::Level level) {
  switch (level) {
    case qm::log::Level::Trace: return "\x1b[35m";
    case qm::log::Level::Debug: return "\x1b[34m";
    case qm::log::Level::Info: return "\x1b[32m";
    case qm::log::Level::Warn: return "\x1b[33m";
    case qm::log::Level::Error: return "\x1b[31m";
  }
  return "";
}

// gmtime_r fills the caller's struct; gmtime's shared buffer could be overwritten when several
// threads format at once.
std::tm utc_tm(std::chrono::system_clock::time_point at) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  return tm;
}

}  // namespace

std::string format_log_line(const qm::log::Event& event, std::chrono::system_clock::time_point at, bool colour) {
  const std::tm tm = utc_tm(at);
  // The fraction of the current second: 1,234,567 microseconds since the epoch leave 234567,
  // printed as .234567.
  const auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(at.time_since_epoch()).count() % 1000000;
  std::string line;
  const std::string stamp = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", tm.tm_year + 1900, tm.tm_mon + 1,
                                        tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, micros);
  const std::string level = fmt::format("{:>5}", qm::log::level_name(event.level));
  if (colour) {
    line = fmt::format("\x1b[2m{}\x1b[0m {}{}\x1b[0m \x1b[2m{}:\x1b[0m {}", stamp, level_colour(event.level), level,
                       event.target, event.message);
    for (const auto& f : event.fields) line += fmt::format(" \x1b[3m{}\x1b[0m\x1b[2m=\x1b[0m{}", f.name, f.value);
  } else {
    line = fmt::format("{} {} {}: {}", stamp, level, event.target, event.message);
    for (const auto& f : event.fields) line += fmt::format(" {}={}", f.name, f.value);
  }
  return line;
}

ConsoleSink::ConsoleSink(bool colour, WallClock clock) : colour_(colour), clock_(std::move(clock)) {}

namespace {
std::atomic<bool> g_console_quiet{false};
}  // namespace

void set_console_quiet(bool quiet) { g_console_quiet.store(quiet, std::memory_order_relaxed); }

void ConsoleSink::write(const qm::log::Event& event) {
  if (g_console_quiet.load(std::memory_order_relaxed)) return;
  std::string line = format_log_line(event, clock_(), colour_);
  line.push_back('\n');
  std::lock_guard lock(mutex_);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);  // line by line even when standard output is a file or a pipe
}

void ConsoleSink::flush(std::chrono::milliseconds) {
  std::lock_guard lock(mutex_);
  std::fflush(stdout);
}

std::string log_file_name_for(std::chrono::system_clock::time_point at) {
  const std::tm tm = utc_tm(at);
  return fmt::format("{}.{:04}-{:02}-{:02}", kLogFilePrefix, tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

namespace {

// The "YYYY-MM-DD" of a daily log file's name ("{prefix}.YYYY-MM-DD", ASCII digits), or nothing
// for any other name.
std::optional<std::string> dated_log_file_date(std::string_view name) {
  const std::string prefix = std::string(kLogFilePrefix) + ".";
  constexpr std::size_t kDateLength = 10;
  if (name.size() != prefix.size() + kDateLength || name.substr(0, prefix.size()) != prefix) return std::nullopt;
  const std::string_view date = name.substr(prefix.size());
  // Only the shape is checked: 2024-99-99 passes, while 2024-1-01 has already failed on its
  // length.
  for (std::size_t i = 0; i < kDateLength; ++i) {
    const bool dash = i == 4 || i == 7;
    if (dash ? date[i] != '-' : (date[i] < '0' || date[i] > '9')) return std::nullopt;
  }
  return std::string(date);
}

constexpr const char* kWriterTarget = "quimbral_desktop_vexa::log::file";

}  // namespace

// Other names and anything but regular files are left alone. The zero-padded dates sort by age as
// plain text, so with 10 files and keep at 8 the last loop removes indexes 0 and 1. Failed
// removals are ignored.
void prune_log_files(const std::filesystem::path& dir, std::size_t keep) {
  std::vector<std::pair<std::string, std::filesystem::path>> files;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    if (!entry.is_regular_file(ec)) continue;
    if (auto date = dated_log_file_date(entry.path().filename().string())) files.emplace_back(*date, entry.path());
  }
  if (files.size() <= keep) return;
  std::sort(files.begin(), files.end());
  for (std::size_t i = 0; i + keep < files.size(); ++i) std::filesystem::remove(files[i].second, ec);
}

FileLogWriter::FileLogWriter(std::filesystem::path dir, WallClock clock, std::size_t capacity)
    : dir_(std::move(dir)), clock_(std::move(clock)), capacity_(capacity) {}

Result<std::shared_ptr<FileLogWriter>, LogFileError> FileLogWriter::open(std::filesystem::path dir, WallClock clock,
                                                                         std::size_t capacity) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return Err{LogFileError{LogFileError::Kind::CreateFolder, ec.message()}};
  std::shared_ptr<FileLogWriter> writer(new FileLogWriter(dir, std::move(clock), capacity));
  if (!writer->open_for(writer->clock_())) return Err{LogFileError{LogFileError::Kind::OpenFile, std::strerror(errno)}};
  // The thread gets a raw pointer: a shared one would keep the writer alive, and the destructor
  // that stops the thread would never run. The join there keeps the pointer valid.
  writer->thread_ = std::thread([raw = writer.get()] { raw->run(); });
  return writer;
}

// The flag is set under the mutex so that the waiting thread cannot miss it. run empties the queue
// before it returns, so the file is closed only after the join.
FileLogWriter::~FileLogWriter() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
  if (file_) std::fclose(file_);
}

bool FileLogWriter::open_for(std::chrono::system_clock::time_point at) {
  const std::string name = log_file_name_for(at);
  if (file_ && name == current_name_) return true;
  // O_NOFOLLOW: a link planted at the day's name would make us append to whatever it names.
  const int fd = ::open((dir_ / name).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
  if (fd < 0) return false;
  std::FILE* next = ::fdopen(fd, "a");
  if (!next) {
    ::close(fd);
    return false;
  }
  // The old file is closed only once the new one is open. When opening fails, file_ still refers
  // to the previous day's file and run goes on writing there.
  if (file_) std::fclose(file_);
  file_ = next;
  {
    std::lock_guard lock(mutex_);
    file_name_ = name;
  }
  current_name_ = name;
  prune_log_files(dir_, kMaxLogFiles);
  return true;
}

std::filesystem::path FileLogWriter::current_file() const {
  std::lock_guard lock(mutex_);
  return dir_ / file_name_;
}

// The stamp is taken here, but the file is chosen by the clock when the batch is written: a line
// stamped 23:59:59 can land in the next day's file.
void FileLogWriter::write(const qm::log::Event& event) { enqueue_line(format_log_line(event, clock_(), false)); }

void FileLogWriter::enqueue_line(std::string line) {
  {
    std::lock_guard lock(mutex_);
    // With a full queue the newest line is the one lost, and the caller is not held up. Lines the
    // writer has already taken do not count towards the capacity.
    if (queue_.size() >= capacity_) {
      ++dropped_;
      return;
    }
    queue_.push_back(std::move(line));
  }
  // notify_all, because flush waits on the same variable; a single wake-up could go to it instead
  // of the writer.
  changed_.notify_all();
}

void FileLogWriter::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    // Ends only with an empty queue, so lines queued before the stop are still taken up.
    if (queue_.empty() && stopping_) return;
    std::deque<std::string> batch;
    batch.swap(queue_);
    // The batch is no longer in queue_; this count tells flush that it is still being written.
    in_flight_ = batch.size();
    lock.unlock();
    // Only this thread touches the file after open().
    int failure = 0;
    // The first error of the batch is kept. EIO is used when errno is 0, so that failure is
    // nonzero.
    if (!open_for(clock_())) failure = errno ? errno : EIO;
    if (file_) {
      for (auto& line : batch) {
        line.push_back('\n');
        if (std::fwrite(line.data(), 1, line.size(), file_) != line.size() && !failure) failure = errno ? errno : EIO;
      }
      if (std::fflush(file_) != 0 && !failure) failure = errno ? errno : EIO;
      // A failed flush leaves the stream in error; clear it so a later write (after space is
      // freed) is tried again.
      std::clearerr(file_);
    }
    // Called without the lock, since the error event comes back through write to enqueue_line,
    // which takes mutex_.
    if (failure) report_write_failure(failure);
    lock.lock();
    in_flight_ = 0;
    changed_.notify_all();
  }
}

void FileLogWriter::report_write_failure(int code) {
  if (write_failed_.exchange(true)) return;  // once: a full disk fails every line after it
  const std::string text = std::strerror(code);
  std::fprintf(stderr, "quimbral: could not write the log file %s: %s; later log lines may be lost\n",
               (dir_ / current_name_).c_str(), text.c_str());
  std::fflush(stderr);
  // Reaches the debug feed too; the file sink queues it like any line, from this thread.
  qm::log::error(kWriterTarget, "Could not write the log file; later log lines may be lost",
                 {{"operation", "log_file_write"}, {"path", (dir_ / current_name_).string()}, {"error", text}});
}

void FileLogWriter::flush(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // Both conditions are needed, as a batch being written leaves the queue empty. Lines that other
  // threads add meanwhile prolong the wait, and a timeout is not reported.
  changed_.wait_for(lock, limit, [&] { return queue_.empty() && in_flight_ == 0; });
}

}  // namespace qm::debug
