/*
 * Chooses a log filter, installs the pipeline with console, file and feed sinks, and passes Qt's
 * messages into it. init_tracing selects and parses the filter text, opens the file writer and
 * installs the pipeline; only when that succeeds does it set the shared globals, hook Qt and log
 * the set-up events. A bad filter text gives way to the default one, and a log file that cannot be
 * opened leaves the other sinks working; both are logged as warnings. From then on
 * qt_message_bridge handles Qt's messages and ends the process on a fatal one.
 */
#include "log/tracing.h"

#include <QtCore/QtGlobal>
#include <QtCore/QString>

#include <cstdio>
#include <mutex>

#include "log/filter.h"
#include "qm/text.h"

namespace qm::debug {
namespace {

constexpr const char* kTarget = "quimbral_desktop_vexa::diagnostics";

std::shared_ptr<FileLogWriter>& file_log_guard() {
  // Set once and never released: the writer thread lives until the process ends.
  static std::shared_ptr<FileLogWriter> guard;
  return guard;
}

// Qt's enum values do not rise with severity (QtInfoMsg has the highest), so they are mapped by
// name and not compared.
qm::log::Level qt_level(QtMsgType type) {
  switch (type) {
    case QtDebugMsg: return qm::log::Level::Debug;
    case QtInfoMsg: return qm::log::Level::Info;
    case QtWarningMsg: return qm::log::Level::Warn;
    case QtCriticalMsg:
    case QtFatalMsg: return qm::log::Level::Error;
  }
  return qm::log::Level::Info;
}

// The most verbose level the filter lets through; nothing means that no Qt message is passed on.
// It has no lock, so it is set before the handler that reads it is installed.
std::optional<qm::log::Level> g_bridge_level;

std::filesystem::path& installed_log_dir_value() {
  static std::filesystem::path dir;
  return dir;
}

void qt_message_bridge(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  const std::string category = context.category ? context.category : "default";
  // Qt's default category becomes "qt", the target that qt=warn in the default filter refers to.
  const std::string target = category == "default" ? "qt" : category;
  const auto level = qt_level(type);
  // A cheap first test that ignores the target. Under the default filter it lets Debug through,
  // and the pipeline's own filter then drops a "qt" debug message because of qt=warn.
  const bool bridged = g_bridge_level && level >= *g_bridge_level;
  if (bridged) qm::log::write(level, target, text.toStdString());
  if (type == QtFatalMsg) {
    // Qt ends the process after a fatal message whatever the handler does: say why where the
    // user looks first, and in the log under our own target when the filter drops Qt's.
    std::fprintf(stderr, "Quimbral stopped on a fatal error: %s\n", text.toLocal8Bit().constData());
    if (!bridged || !qm::log::enabled(target, level)) {
      qm::log::error(kTarget, "Fatal error from the UI framework",
                     {{"operation", "qt_fatal"}, {"category", target}, {"error", text.toStdString()}});
    }
    // abort runs no destructors, so queued lines are flushed first; the limit keeps a stuck disk
    // from holding up the exit.
    flush_logs(std::chrono::milliseconds(500));
    std::abort();
  }
}

}  // namespace

std::string_view debug_label(TracingFilterSource source) {
  switch (source) {
    case TracingFilterSource::QuimbralVexaLog: return "QuimbralVexaLog";
    case TracingFilterSource::SpdlogLevel: return "SpdlogLevel";
    case TracingFilterSource::Default: return "Default";
  }
  return "Default";
}

// The parse is only a test of the text; init_tracing parses the returned filter_text again to get
// the filter itself.
TracingFilterSelection selected_tracing_filter_spec(const std::string& value, TracingFilterSource source) {
  auto parsed = LogFilter::parse(value);
  if (parsed) return {value, source, std::nullopt};
  const char* env = source == TracingFilterSource::QuimbralVexaLog ? kFilterEnv : kGenericFilterEnv;
  return {kDefaultFilter, TracingFilterSource::Default, InvalidTracingFilter{value, parsed.error().message(), env}};
}

// A blank value counts as unset. An unreadable first value leads to the default filter and not to
// generic_log: with "app=loud" and "debug" the result is kDefaultFilter, and invalid names
// kFilterEnv.
TracingFilterSelection select_tracing_filter(const std::optional<std::string>& quimbral_log,
                                             const std::optional<std::string>& generic_log) {
  if (quimbral_log && !qm::text::is_blank(*quimbral_log)) {
    return selected_tracing_filter_spec(*quimbral_log, TracingFilterSource::QuimbralVexaLog);
  }
  if (generic_log && !qm::text::is_blank(*generic_log)) {
    return selected_tracing_filter_spec(*generic_log, TracingFilterSource::SpdlogLevel);
  }
  return {kDefaultFilter, TracingFilterSource::Default, std::nullopt};
}

void init_tracing(const DebugEventFeed& feed, TracingOptions options) {
  const TracingFilterSelection selection = select_tracing_filter(options.quimbral_log, options.generic_log);
  auto parsed = LogFilter::parse(selection.filter_text);
  // value() is taken unchecked for the fallback, so kDefaultFilter must stay a text that LogFilter
  // can parse.
  LogFilter filter = parsed ? std::move(parsed.value()) : std::move(LogFilter::parse(kDefaultFilter).value());
  // Filled in before the file writer and the console sink receive it, since calling an empty
  // std::function throws.
  if (!options.clock) options.clock = [] { return std::chrono::system_clock::now(); };

  std::shared_ptr<FileLogWriter> writer;
  std::string file_error;
  auto opened = FileLogWriter::open(options.log_dir, options.clock);
  if (opened) {
    writer = std::move(opened.value());
  } else {
    file_error = "failed to initialize " + options.log_dir.string() + ": " + opened.error().message();
  }

  std::vector<std::shared_ptr<qm::log::Sink>> sinks;
  sinks.push_back(std::make_shared<ConsoleSink>(!options.no_color, options.clock));
  if (writer) sinks.push_back(writer);
  sinks.push_back(std::make_shared<DebugEventLayer>(feed));
  const auto most_verbose = filter.most_verbose();
  if (!qm::log::install([filter](std::string_view target, qm::log::Level level) { return filter.enabled(target, level); },
                        std::move(sinks))) {
    return;  // an earlier pipeline stays in force; the new writer is dropped
  }
  g_bridge_level = most_verbose;
  installed_log_dir_value() = options.log_dir;
  qInstallMessageHandler(qt_message_bridge);

  const std::string source(debug_label(selection.source));
  if (writer) {
    if (!file_log_guard()) file_log_guard() = writer;
    qm::log::debug(kTarget, "Desktop VEXA tracing initialized",
                   {{"operation", "diagnostics_init"},
                    {"filter", selection.filter_text},
                    {"source", source},
                    {"log_dir", options.log_dir.string()},
                    {"log_file_prefix", std::string(kLogFilePrefix)}});
  } else {
    qm::log::debug(kTarget, "Desktop VEXA tracing initialized",
                   {{"operation", "diagnostics_init"}, {"filter", selection.filter_text}, {"source", source}});
    qm::log::warn(kTarget, "Desktop VEXA file logging unavailable",
                  {{"operation", "diagnostics_file_log_init"}, {"error", file_error}});
  }
  // Reported only now, because before install there was no sink to receive it. By this point
  // filter_text already holds the default filter.
  if (selection.invalid) {
    qm::log::warn(kTarget, "Ignoring invalid tracing filter override",
                  {{"operation", "diagnostics_filter"},
                   {"env", selection.invalid->env},
                   qm::log::Field::debug("value", selection.invalid->value),
                   {"error", selection.invalid->error},
                   {"fallback_filter", selection.filter_text}});
  }
}

std::filesystem::path installed_log_dir() { return installed_log_dir_value(); }

void flush_logs(std::chrono::milliseconds limit) { qm::log::flush(limit); }

}  // namespace qm::debug
