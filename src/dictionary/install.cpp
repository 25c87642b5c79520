/*
 * Turns an install plan into a pack file in the packs folder, passing the data through two
 * temporary files: the compressed copy fetched by obtain_compressed and the decoded pack held by
 * an AtomicFile. Each is checked by size and SHA-256 before the next step uses it, and the final
 * name is touched only by the commit, so a failure before that leaves an installed pack file as it
 * was. The worker wraps this pipeline: it turns sink calls into channel events, reopens the
 * runtime after a success and ends with one finished event. Progress is measured against the
 * compressed size in all phases.
 */
#include "dictionary/install.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>

#include "log/log.h"
#include "dictionary/carried_pack.h"
#include "dictionary/http_client.h"
#include "qm/atomic_file.h"
#include "qm/dictionary_pack.h"
#include "qm/text.h"

namespace qm::dictionary {

namespace {

constexpr std::string_view kInstallLog = "quimbral_desktop_vexa::dictionary::install";
constexpr std::size_t kTransferChunk = 65536;
// Small enough for verify_tmp_file to keep its read buffer on the stack.
constexpr std::size_t kHashChunk = 8192;
using Error = DictionaryRuntimeError;
using Outcome = Result<void, DictionaryRuntimeError>;

// For paths that already have an error to return: a failed removal is dropped, so the first error
// is the one the caller sees. A file left behind this way is cleared at the start of the pack's
// next install.
void remove_quietly(const std::filesystem::path& path) { std::remove(path.c_str()); }

// A file descriptor closed on scope exit.
struct Fd {
  // -1 stands for no open file. A failed open or fcntl returns it too, so callers test fd < 0
  // right after construction.
  int fd = -1;
  // Each Fd is the one owner of its descriptor: a copy would close the same number twice, and by
  // then the number may belong to another file.
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// The compressed download's fixed name was cleared just before; O_EXCL | O_NOFOLLOW make sure
// nothing planted there since is opened or followed.
int create_download_file(const std::filesystem::path& target) {
  // The process's umask narrows the 0666, as for an ordinary new file.
  return ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}

// write may take only part of the data, so the rest is offered again: of 65536 bytes with 40000
// taken, the next call gets the remaining 25536. On failure errno still holds write's error, which
// callers must read before another call changes it, and the file may hold a part of the data.
bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      // A signal arrived before anything was written; the same bytes are tried again.
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Writes the compressed file to `target`, never more than `limit` bytes: a longer source stops
// at once with SizeMismatch, so an endless or oversized download never fills the disk.
Outcome obtain_compressed(const DictionaryInstallPlan& plan, const std::filesystem::path& target,
                          const InstallProgressSink& sink, std::stop_token) {
  // The limit is inclusive: a source of exactly this size passes. A shorter one can return success
  // here; verify_tmp_file refuses it afterwards.
  const std::uint64_t limit = plan.compressed_size_bytes;
  // No address means the carried bytes, which are already in memory: they take one write_all and
  // one progress event, with no network and no source file.
  if (!plan.download_url) {
    const auto bytes = carried_starter_pack_compressed();
    Fd out{create_download_file(target)};
    if (out.fd < 0 || !write_all(out.fd, reinterpret_cast<const char*>(bytes.data()), bytes.size())) {
      return Err{Error::write_starter_pack(target, io_error_text(errno))};
    }
    sink(plan, DictionaryInstallPhase::Downloading, bytes.size());
    return {};
  }
  const std::string& url = *plan.download_url;
  std::uint64_t copied = 0;
  std::optional<Error> failure;
  if (url.rfind("file://", 0) == 0) {
    Fd in{::open(url.c_str() + 7, O_RDONLY | O_CLOEXEC)};
    // Faults of the source are reported as network errors with the address, faults of the target
    // as write errors with the path, just as for a real download, so the message tells which side
    // failed.
    if (in.fd < 0) return Err{Error::network(url, io_error_text(errno))};
    Fd out{create_download_file(target)};
    if (out.fd < 0) return Err{Error::write_starter_pack(target, io_error_text(errno))};
    std::unique_ptr<char[]> buffer(new char[kTransferChunk]);
    for (;;) {
      const ssize_t n = ::read(in.fd, buffer.get(), kTransferChunk);
      if (n < 0) {
        if (errno == EINTR) continue;
        return Err{Error::network(url, io_error_text(errno))};
      }
      if (n == 0) break;
      // Counting before writing keeps the excess off the disk. With a limit of 100000 and full
      // reads, the first 65536 bytes are written; the second read brings the count to 131072 and
      // ends the copy.
      copied += static_cast<std::uint64_t>(n);
      if (copied > limit) return Err{Error::size_mismatch(plan.id, target, limit, copied)};
      if (!write_all(out.fd, buffer.get(), static_cast<std::size_t>(n))) {
        return Err{Error::write_starter_pack(target, io_error_text(errno))};
      }
      sink(plan, DictionaryInstallPhase::Downloading, copied);
    }
    return {};
  }
  // Created before the request, so a folder that cannot be written to fails without any network
  // traffic.
  Fd out{create_download_file(target)};
  if (out.fd < 0) return Err{Error::write_starter_pack(target, io_error_text(errno))};
  HttpGetOptions options;
  options.total_timeout = std::chrono::seconds(600);
  options.connect_timeout = std::chrono::seconds(15);
  options.head_timeout = std::chrono::seconds(30);
  // Runs during http_get, which blocks until the transfer is over, so the locals captured by
  // reference outlive it. The callback can only answer true or false; the actual reason for a stop
  // goes into failure for the code after the call.
  options.on_chunk = [&](const char* data, std::size_t size) {
    copied += size;
    if (copied > limit) {
      failure = Error::size_mismatch(plan.id, target, limit, copied);
      return false;
    }
    if (!write_all(out.fd, data, size)) {
      // errno is turned into text at once, before the client's own calls can change it.
      failure = Error::write_starter_pack(target, io_error_text(errno));
      return false;
    }
    sink(plan, DictionaryInstallPhase::Downloading, copied);
    return true;
  };
  // A stop asked for by on_chunk also comes back as an error, so a recorded failure is looked at
  // first: it names the size or disk fault, where the client reports an aborted transfer.
  if (auto error = http_get(url, options)) {
    if (failure) return Err{std::move(*failure)};
    return Err{Error::network(url, error->text)};
  }
  return {};
}

}  // namespace

// Takes a number because progress events store the phase as a plain uint8_t. The cases must follow
// the values of DictionaryInstallPhase; 4 and any higher number read as Installing.
std::string_view install_phase_label(std::uint8_t phase) {
  switch (phase) {
    case 0: return "Downloading";
    case 1: return "Verifying download";
    case 2: return "Preparing pack";
    case 3: return "Verifying pack";
    default: return "Installing";
  }
}

// A total of 0 is shown as unknown and not as a size of nothing, which also covers a
// default-constructed state.
std::string DictionaryInstallProgressState::bytes_label() const {
  if (bytes_total == 0) return "waiting for size";
  return qm::text::byte_size_text(bytes_downloaded) + " / " + qm::text::byte_size_text(bytes_total);
}

// Only the download phase shows numbers. The later phases report the full compressed size, so a
// percentage there would stand at 100 throughout.
std::string DictionaryInstallProgressState::label() const {
  if (phase == 0) {
    return "Downloading " + download_percent_label(percent, bytes_downloaded, bytes_total) + " (" + bytes_label() + ")";
  }
  return std::string(install_phase_label(phase));
}

// Clamping first keeps percent within 0 to 100, so the cast to uint8_t loses nothing: 1500 bytes
// of 1000 give 1000 done and 100 percent.
InstallProgressNumbers install_progress_numbers(const DictionaryInstallPlan& plan, std::uint64_t bytes) {
  const std::uint64_t total = plan.compressed_size_bytes;
  const std::uint64_t done = std::min(bytes, total);
  // The division rounds down, so with a known total 100 appears only once the last byte is in:
  // 1999 of 2000 gives 99. The product is taken in 128 bits because done * 100 would overflow 64
  // bits from about 1.8e17 bytes on.
  const auto percent = total == 0 ? 100u
                                  : static_cast<unsigned>(static_cast<unsigned __int128>(done) * 100 / total);
  return {done, total, static_cast<std::uint8_t>(percent)};
}

// Fields are filled by position, so the order here must match the struct's. The two digests are
// both strings: swapping them would compile, and installs would then fail at the first digest
// check.
DictionaryInstallPlan install_plan_from_catalog_pack(const DictionaryCatalogPack& pack) {
  DictionaryInstallPlan plan{pack.id,         pack.title,           pack.source_language, pack.target_language,
                             pack.sha256_hex, pack.compressed_sha256_hex, pack.compressed_download_url,
                             pack.size_bytes, pack.compressed_size_bytes};
  // All five values must match before the carried bytes may stand in for a download. An entry with
  // the same id but another size or digest describes different content and keeps its address.
  const bool carried = pack.id == kCarriedPackId && pack.size_bytes == kCarriedPackSizeBytes &&
                       pack.compressed_size_bytes == kCarriedPackCompressedSizeBytes &&
                       pack.sha256_hex == kCarriedPackSha256Hex &&
                       pack.compressed_sha256_hex == kCarriedPackCompressedSha256Hex;
  if (carried) plan.download_url.reset();
  return plan;
}

// The reverse mapping, which gives verify_tmp_pack its expected values. The id, title, languages,
// size and digest compared there come straight from the plan.
DictionaryCatalogPack catalog_pack_from_install_plan(const DictionaryInstallPlan& plan) {
  DictionaryCatalogPack pack;
  pack.id = plan.id;
  pack.title = plan.title;
  pack.source_language = plan.source_language;
  pack.target_language = plan.target_language;
  pack.size_bytes = plan.size_bytes;
  pack.sha256_hex = plan.sha256_hex;
  pack.compressed_size_bytes = plan.compressed_size_bytes;
  pack.compressed_sha256_hex = plan.compressed_sha256_hex;
  // A plan without an address is the carried pack's, so that pack's known address fills the gap.
  pack.compressed_download_url = plan.download_url.value_or(std::string(kCarriedPackDownloadUrl));
  pack.updated_at = std::string(kCarriedPackUpdatedAt);
  return pack;
}

// Compares the size first, which costs one stat, and reads the file only when it matches. The
// digest is compared as text, so expected_digest must use the same letter case as to_hex. Serves
// both temporaries: the compressed file directly and the decoded one through verify_tmp_pack.
Outcome verify_tmp_file(std::string_view id, const std::filesystem::path& path, std::uint64_t expected_size,
                        std::string_view expected_digest) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return Err{Error::read_pack_dir(path, io_error_text(errno))};
  const auto size = static_cast<std::uint64_t>(info.st_size);
  if (size != expected_size) return Err{Error::size_mismatch(id, path, expected_size, size)};
  Fd in{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (in.fd < 0) return Err{Error::hash_pack(path, io_error_text(errno))};
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr);
  char buffer[kHashChunk];
  for (;;) {
    const ssize_t n = ::read(in.fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err{Error::hash_pack(path, io_error_text(errno))};
    }
    if (n == 0) break;
    EVP_DigestUpdate(context.get(), buffer, static_cast<std::size_t>(n));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context.get(), digest, &length);
  // EVP_DigestFinal_ex has set length, 32 for SHA-256, so only that part of the larger buffer
  // becomes the 64 hex digits.
  const std::string computed = qm::text::to_hex({digest, length});
  if (computed != expected_digest) return Err{Error::hash_mismatch(id, path, expected_digest, computed)};
  return {};
}

// Works in chunks, so neither file is held in memory whole. Output shorter than max_output_bytes
// is accepted here; verify_tmp_pack then finds the size wrong. After an error the bytes written so
// far stay in the file, and the caller has to discard it.
Outcome decode_compressed_tmp_pack(const std::filesystem::path& compressed, int pack_fd,
                                   const std::filesystem::path& pack, std::string_view id,
                                   std::uint64_t max_output_bytes) {
  Fd in{::open(compressed.c_str(), O_RDONLY | O_CLOEXEC)};
  if (in.fd < 0) return Err{Error::read_pack_dir(compressed, io_error_text(errno))};
  // A duplicate, so that Fd can close its own descriptor while the caller's stays open for the
  // later commit. Both share one file offset, so writing starts where the caller's descriptor
  // stands.
  Fd out{::fcntl(pack_fd, F_DUPFD_CLOEXEC, 0)};
  if (out.fd < 0) return Err{Error::write_starter_pack(pack, io_error_text(errno))};
  std::unique_ptr<ZSTD_DStream, decltype(&ZSTD_freeDStream)> stream(ZSTD_createDStream(), ZSTD_freeDStream);
  ZSTD_initDStream(stream.get());
  std::vector<char> input(ZSTD_DStreamInSize());
  std::vector<char> output(ZSTD_DStreamOutSize());
  std::uint64_t produced = 0;
  // True once a call returned 0: the frame is decoded and all of it flushed. Input after it starts
  // a next frame, which clears this again.
  bool frame_done = false;
  bool any_input = false;
  for (;;) {
    const ssize_t n = ::read(in.fd, input.data(), input.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err{Error::decode_pack(compressed, pack, io_error_text(errno))};
    }
    if (n == 0) break;
    any_input = true;
    ZSTD_inBuffer in_buffer{input.data(), static_cast<std::size_t>(n), 0};
    // Also loop while the output buffer came back full, unless that call ended the frame: the
    // decoder may hold more for a full buffer, but a further call after the end would start
    // reading a next frame's header.
    bool output_full = false;
    while (in_buffer.pos < in_buffer.size || (output_full && !frame_done)) {
      ZSTD_outBuffer out_buffer{output.data(), output.size(), 0};
      // Advances both pos fields. The result is 0 at the end of a fully flushed frame, an error
      // code that ZSTD_isError recognises, or else a hint for the next input size, which is used
      // here only as being nonzero.
      const std::size_t hint = ZSTD_decompressStream(stream.get(), &out_buffer, &in_buffer);
      if (ZSTD_isError(hint)) return Err{Error::decode_pack(compressed, pack, ZSTD_getErrorName(hint))};
      frame_done = hint == 0;
      output_full = out_buffer.pos == out_buffer.size;
      // Counted over the whole file and not per frame, so several frames in a row share the one
      // limit.
      produced += out_buffer.pos;
      // A pack larger than the catalog says is refused before it can fill the disk.
      if (produced > max_output_bytes) return Err{Error::size_mismatch(id, pack, max_output_bytes, produced)};
      if (!write_all(out.fd, output.data(), out_buffer.pos)) {
        return Err{Error::decode_pack(compressed, pack, io_error_text(errno))};
      }
    }
  }
  // Reaching the end of the file is not enough: a file cut in mid-frame decodes without an error
  // up to the cut, and only the decoder's missing 0 shows it.
  if (!any_input || !frame_done) {
    return Err{Error::decode_pack(compressed, pack, "truncated or empty zstd stream")};
  }
  return {};
}

// Size and digest show that the file is the announced one, the open that it is a readable pack,
// and the metadata that the catalog describes it correctly. The last matters for later scans:
// scan_installed_packs skips a pack whose id is not its file name, and build_library_packs would
// list one with another title or language as having an update right after its install.
Outcome verify_tmp_pack(const DictionaryCatalogPack& expected, const std::filesystem::path& path) {
  if (auto ok = verify_tmp_file(expected.id, path, expected.size_bytes, expected.sha256_hex); !ok) return ok;
  // Every check of an open, but no entry in the validation record: the rename below gives the
  // file a new identity, so the entry would never match, and writing the record flushes a file
  // to the disk (the slowest step of a first start's install).
  auto pack = DictionaryPack::open_unrecorded(path);
  if (!pack) return Err{Error::validate_starter_pack(path, pack.error())};
  const auto& meta = pack->meta();
  if (meta.id != expected.id) return Err{Error::invalid_catalog_pack_field(expected.id, "meta.id")};
  if (meta.title != expected.title) return Err{Error::invalid_catalog_pack_field(expected.id, "meta.title")};
  if (meta.source_language != expected.source_language) {
    return Err{Error::invalid_catalog_pack_field(expected.id, "meta.source_language")};
  }
  if (meta.target_language != expected.target_language) {
    return Err{Error::invalid_catalog_pack_field(expected.id, "meta.target_language")};
  }
  return {};
}

Outcome install_catalog_pack_from_plan(const std::filesystem::path& packs_dir, const DictionaryInstallPlan& plan,
                                       const InstallProgressSink& sink, std::stop_token stop) {
  // The id becomes part of a file name below, so it is checked before any path is built from it; a
  // rejected id leaves the disk untouched.
  if (!is_valid_pack_id(plan.id)) return Err{Error::invalid_catalog_pack_field(plan.id, "id")};
  std::error_code ec;
  // A folder that already exists is no error, so ec is set only for a real fault.
  std::filesystem::create_directories(packs_dir, ec);
  if (ec) return Err{Error::create_pack_dir(packs_dir, ec.message())};
  const auto final_path = pack_path_for_id(packs_dir, plan.id);
  // The pack's temporary name of earlier versions; a crash may have left one.
  const auto fixed_pack_tmp = with_file_name_suffix(final_path, ".tmp");
  const auto zst_tmp = with_file_name_suffix(final_path, ".zst.tmp");
  if (auto removed = remove_file_if_exists(fixed_pack_tmp); !removed) return removed;
  // More than tidying: create_download_file refuses a name that exists, so a file left by an
  // interrupted install would block this one.
  if (auto removed = remove_file_if_exists(zst_tmp); !removed) return removed;
  const std::uint64_t compressed_total = plan.compressed_size_bytes;

  // A first event with 0 bytes makes the download phase visible before the source has delivered
  // anything.
  sink(plan, DictionaryInstallPhase::Downloading, 0);
  if (auto obtained = obtain_compressed(plan, zst_tmp, sink, stop); !obtained) {
    remove_quietly(zst_tmp);
    return obtained;
  }
  sink(plan, DictionaryInstallPhase::VerifyingDownload, compressed_total);
  // Comes before decoding, so the decompressor is fed only bytes that match the plan's digest.
  if (auto verified = verify_tmp_file(plan.id, zst_tmp, compressed_total, plan.compressed_sha256_hex); !verified) {
    remove_quietly(zst_tmp);
    return verified;
  }
  sink(plan, DictionaryInstallPhase::PreparingPack, compressed_total);
  // The decoded pack is written whole or not at all: until the commit below it stays under a
  // unique temporary name, which is removed on every early return.
  qm::fs::AtomicWriteOptions pack_options;
  pack_options.mode = 0666;
  // The sidecar is committed into the same folder right after, and its folder flush makes both
  // renames durable: one flush of the folder fewer in every install. Should the sidecar fail, a
  // crash may lose the pack's rename, never its bytes: the next start then installs it again.
  pack_options.flush_folder = false;
  // From here on, leaving the function without a commit discards the decoded pack, so the error
  // paths below remove only zst_tmp, and only while it still exists.
  auto pack_file = qm::fs::AtomicFile::create(final_path, pack_options);
  if (!pack_file) {
    remove_quietly(zst_tmp);
    return Err{Error::write_starter_pack(pack_file.error().path, io_error_text(pack_file.error().code))};
  }
  const auto pack_tmp = pack_file->temporary_path();
  if (auto decoded = decode_compressed_tmp_pack(zst_tmp, pack_file->fd(), pack_tmp, plan.id, plan.size_bytes);
      !decoded) {
    remove_quietly(zst_tmp);
    return decoded;
  }
  // A failed removal ends the install here, whereas on the error paths it is ignored in favour of
  // the earlier error.
  if (auto removed = remove_file_if_exists(zst_tmp); !removed) return removed;
  const auto expected = catalog_pack_from_install_plan(plan);
  sink(plan, DictionaryInstallPhase::VerifyingPack, compressed_total);
  // The check reads the file under its temporary name, so nothing may write to it between here and
  // the commit.
  if (auto verified = verify_tmp_pack(expected, pack_tmp); !verified) return verified;
  sink(plan, DictionaryInstallPhase::Installing, compressed_total);
  // An older version's sidecar must not outlive the rename: should the new one not follow (a
  // kill, a full disk), the new pack would be described by the old digest and offered as an
  // update to itself. Without a sidecar a pack is compared by its size and metadata alone.
  (void)remove_file_if_exists(sidecar_path_for(final_path));
  // The rename replaces an installed pack of the same id in one step. If it fails, the old pack
  // stays in place, though already without its sidecar.
  if (auto committed = pack_file->commit(); !committed) {
    return Err{Error::install_starter_pack(pack_tmp, final_path, committed.error().system_text())};
  }
  // Must follow the commit: written earlier, the new digest would describe the old pack if the
  // rename failed. The call returns no result, so the install succeeds even when the sidecar
  // cannot be written.
  write_pack_hash_sidecar_best_effort(final_path, plan.sha256_hex);
  // Has the same phase and byte count as the event before the commit; this one comes when the file
  // work is over.
  sink(plan, DictionaryInstallPhase::Installing, compressed_total);
  return {};
}

// Works on the calling thread until the install is over. Its errors do not come back to the
// caller: they are logged and travel in the finished event.
void run_dictionary_install_worker(const std::filesystem::path& packs_dir, const DictionaryInstallPlan& plan,
                                   const DictionaryCatalogSource& source,
                                   qm::core::Sender<DictionaryInstallWorkerEvent> sender) {
  const auto start = std::chrono::steady_clock::now();
  qm::log::info(kInstallLog, "Dictionary install worker started",
                {{"operation", "dictionary_install"},
                 {"pack_id", plan.id},
                 {"title", plan.title},
                 {"source_language", plan.source_language},
                 {"target_language", plan.target_language},
                 {"packs_dir", packs_dir.string()}});
  std::uint64_t progress_events = 0;
  std::optional<std::uint8_t> last_phase;
  // Called synchronously by the install below, so the locals captured by reference outlive each
  // call. The result of send is ignored, so progress that cannot be delivered does not stop the
  // install.
  const InstallProgressSink sink = [&](const DictionaryInstallPlan& p, DictionaryInstallPhase phase, std::uint64_t bytes) {
    const auto numbers = install_progress_numbers(p, bytes);
    ++progress_events;
    const auto phase_value = static_cast<std::uint8_t>(phase);
    // A log line is written when the phase changes or the bytes reach the total; the chunks in
    // between go to the channel alone. last_phase starts empty, so the first call logs too.
    if (bytes >= numbers.total || last_phase != phase_value) {
      qm::log::debug(kInstallLog, "Dictionary install progress",
                     {{"operation", "dictionary_install"},
                      {"pack_id", p.id},
                      {"title", p.title},
                      {"phase", install_phase_label(phase_value)},
                      {"percent", static_cast<unsigned>(numbers.percent)},
                      {"bytes_downloaded", numbers.done},
                      {"bytes_total", numbers.total}});
      last_phase = phase_value;
    }
    (void)sender.send(DictionaryDownloadProgress{p.id, p.title, numbers.done, numbers.total, phase_value, numbers.percent});
  };
  // No stop token is passed, so the default one applies, which can never be stopped. The folder is
  // reopened only after a successful install; should the reopening fail, the event carries that
  // error although the new pack is already in place.
  auto installed = install_catalog_pack_from_plan(packs_dir, plan, sink);
  Result<DictionaryRuntime, DictionaryRuntimeError> result =
      installed ? DictionaryRuntime::open_dir(packs_dir, source)
                : Result<DictionaryRuntime, DictionaryRuntimeError>(Err{installed.error()});
  const auto elapsed_ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  // Logged before the finished event is sent, because sending moves result away.
  if (result) {
    qm::log::info(kInstallLog, "Dictionary install worker finished",
                  {{"operation", "dictionary_install"},
                   {"pack_id", plan.id},
                   {"title", plan.title},
                   {"elapsed_ms", static_cast<std::int64_t>(elapsed_ms)},
                   {"progress_events", progress_events},
                   {"installed_count", result->installed_packs.size()},
                   {"library_count", result->library_packs.size()}});
  } else {
    qm::log::error(kInstallLog, "Dictionary install worker failed",
                   {{"operation", "dictionary_install"},
                    {"pack_id", plan.id},
                    {"title", plan.title},
                    {"elapsed_ms", static_cast<std::int64_t>(elapsed_ms)},
                    {"progress_events", progress_events},
                    {"error", result.error().message()}});
  }
  (void)sender.send(DictionaryInstallFinished{plan.title, std::move(result)});
}

// Takes its arguments by value and moves them into the task, which may run after the caller's own
// objects are gone.
qm::core::Receiver<DictionaryInstallWorkerEvent> start_dictionary_install_worker(qm::core::Executor& background,
                                                                                std::filesystem::path packs_dir,
                                                                                DictionaryInstallPlan plan,
                                                                                DictionaryCatalogSource source) {
  auto [sender, receiver] = qm::core::make_channel<DictionaryInstallWorkerEvent>();
  // mutable lets the task move its captured sender on into the worker.
  background.post([packs_dir = std::move(packs_dir), plan = std::move(plan), source = std::move(source),
                   sender = std::move(sender)]() mutable {
    run_dictionary_install_worker(packs_dir, plan, source, std::move(sender));
  });
  // A structured binding is not moved implicitly on return; without std::move this would ask for a
  // copy of the receiver.
  return std::move(receiver);
}

}  // namespace qm::dictionary
