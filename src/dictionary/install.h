#pragma once
// Installing or updating one pack: obtain the zstd file (HTTP, a local file:// copy or the
// carried bytes), verify size and SHA-256, decompress with a size bound, verify the pack, rename
// it into place and write its hash sidecar. Progress goes to a sink at fixed points.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>

#include "core/channel.h"
#include "core/executor.h"
#include "qm/result.h"
#include "dictionary/catalog.h"
#include "dictionary/errors.h"
#include "dictionary/runtime.h"
#include "qm/text.h"

namespace qm::dictionary {

struct DictionaryInstallPlan {
  std::string id;
  std::string title;
  std::string source_language;
  std::string target_language;
  std::string sha256_hex;
  std::string compressed_sha256_hex;
  std::optional<std::string> download_url;  // none: the pack the program carries
  std::uint64_t size_bytes = 0;
  std::uint64_t compressed_size_bytes = 0;
};

enum class DictionaryInstallPhase : std::uint8_t {
  Downloading = 0,
  VerifyingDownload = 1,
  PreparingPack = 2,
  VerifyingPack = 3,
  Installing = 4,
};
[[nodiscard]] std::string_view install_phase_label(std::uint8_t phase);

struct DictionaryInstallProgressState {
  std::string pack_id;
  std::string title;
  std::uint64_t bytes_downloaded = 0;
  std::uint64_t bytes_total = 0;
  std::uint8_t phase = 0;
  std::uint8_t percent = 0;
  [[nodiscard]] std::string label() const;
  [[nodiscard]] std::string bytes_label() const;
  bool operator==(const DictionaryInstallProgressState&) const = default;
};

// The worker's progress event is the state the store keeps: one shape from the worker to the page.
using DictionaryDownloadProgress = DictionaryInstallProgressState;

struct DictionaryInstallFinished {
  std::string title;
  Result<DictionaryRuntime, DictionaryRuntimeError> result;
};

using DictionaryInstallWorkerEvent = std::variant<DictionaryDownloadProgress, DictionaryInstallFinished>;

using qm::text::download_percent_label;

using InstallProgressSink = std::function<void(const DictionaryInstallPlan&, DictionaryInstallPhase, std::uint64_t bytes)>;

// done = min(bytes, total); 100 percent for a total of 0.
struct InstallProgressNumbers {
  std::uint64_t done;
  std::uint64_t total;
  std::uint8_t percent;
};
[[nodiscard]] InstallProgressNumbers install_progress_numbers(const DictionaryInstallPlan& plan, std::uint64_t bytes);

[[nodiscard]] DictionaryInstallPlan install_plan_from_catalog_pack(const DictionaryCatalogPack& pack);
[[nodiscard]] DictionaryCatalogPack catalog_pack_from_install_plan(const DictionaryInstallPlan& plan);

// `stop` reaches the download loop, which does not poll it yet: an install cannot be cancelled,
// and one that has started always finishes its file work.
[[nodiscard]] Result<void, DictionaryRuntimeError> install_catalog_pack_from_plan(const std::filesystem::path& packs_dir,
                                                                                  const DictionaryInstallPlan& plan,
                                                                                  const InstallProgressSink& sink,
                                                                                  std::stop_token stop = {});
[[nodiscard]] Result<void, DictionaryRuntimeError> verify_tmp_file(std::string_view id, const std::filesystem::path& path,
                                                                   std::uint64_t expected_size,
                                                                   std::string_view expected_digest);
[[nodiscard]] Result<void, DictionaryRuntimeError> verify_tmp_pack(const DictionaryCatalogPack& expected,
                                                                   const std::filesystem::path& path);
// Decodes into the open file `pack_fd`, named `pack` in messages (the caller owns the file, an
// AtomicFile's temporary in the pipeline). Stops with SizeMismatch as soon as the output exceeds
// `max_output_bytes`.
[[nodiscard]] Result<void, DictionaryRuntimeError> decode_compressed_tmp_pack(const std::filesystem::path& compressed,
                                                                              int pack_fd,
                                                                              const std::filesystem::path& pack,
                                                                              std::string_view id,
                                                                              std::uint64_t max_output_bytes);

// The install worker's body: runs the pipeline, reopens the runtime, logs, and sends progress and
// one Finished event before the sender is dropped.
void run_dictionary_install_worker(const std::filesystem::path& packs_dir, const DictionaryInstallPlan& plan,
                                   const DictionaryCatalogSource& source, qm::core::Sender<DictionaryInstallWorkerEvent> sender);
// Starts the worker on `background` (detached) and returns the receiving end of its events.
[[nodiscard]] qm::core::Receiver<DictionaryInstallWorkerEvent> start_dictionary_install_worker(
    qm::core::Executor& background, std::filesystem::path packs_dir, DictionaryInstallPlan plan,
    DictionaryCatalogSource source);

}  // namespace qm::dictionary
