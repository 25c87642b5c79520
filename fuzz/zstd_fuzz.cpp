// The install's zstd decoder, two ways. Differential: any bytes, compressed here at a level and
// with options the input picks (and repeated, so outputs cross the decoder's buffer sizes), must
// decode to exactly those bytes, within a bound of their exact size and refused one byte below
// it. Hostile: the input itself as a downloaded file must decode only to what the reference
// decoder gives for it, and nothing past the output bound may be written.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <zstd.h>

#include "dictionary/install.h"
#include "fuzz_support.h"

using qm::fuzz::check;
using Error = qm::dictionary::DictionaryRuntimeError;

namespace {

constexpr std::uint64_t kHostileOutputBound = 1 << 20;

struct Decoded {
  qm::Result<void, Error> outcome;
  std::vector<std::uint8_t> bytes;
};

// Writes the compressed bytes to the scratch file and decodes them into a memory file.
Decoded decode(std::span<const std::uint8_t> compressed, std::uint64_t max_output) {
  const auto in_path = qm::fuzz::scratch_dir() / "fuzz.quimbraldict.zst.tmp";
  qm::fuzz::write_file(in_path, compressed);
  const int out = ::memfd_create("fuzz-pack", MFD_CLOEXEC);
  check(out >= 0, "memfd_create failed");
  Decoded result{qm::dictionary::decode_compressed_tmp_pack(in_path, out, "fuzz.quimbraldict.tmp", "fuzz", max_output),
                 {}};
  const off_t size = ::lseek(out, 0, SEEK_END);
  result.bytes.resize(static_cast<std::size_t>(size));
  check(::pread(out, result.bytes.data(), result.bytes.size(), 0) == size, "cannot read the decoded bytes back");
  ::close(out);
  return result;
}

void round_trip(qm::fuzz::InputReader& in) {
  const int level = static_cast<int>(in.byte() % 16) - 5;  // -5 … 10: fast ones and a few strong ones
  const unsigned repeats = 1 + in.byte() % 64;
  const std::uint8_t options = in.byte();
  const std::string_view piece = in.rest();
  std::string original;
  for (unsigned i = 0; i < repeats; ++i) original += piece;

  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, level);
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, options & 1);
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_contentSizeFlag, (options >> 1) & 1);
  // The smallest window (2^10): matches must stay close, and the frame header says so.
  if (options & 4) ZSTD_CCtx_setParameter(cctx, ZSTD_c_windowLog, 10);
  std::vector<std::uint8_t> compressed(ZSTD_compressBound(original.size()));
  const std::size_t n = ZSTD_compress2(cctx, compressed.data(), compressed.size(), original.data(), original.size());
  ZSTD_freeCCtx(cctx);
  check(!ZSTD_isError(n), "the reference encoder failed");
  compressed.resize(n);
  // A second frame after the first, as a concatenating writer makes: both are decoded.
  if (options & 8) {
    const std::size_t first = compressed.size();
    compressed.resize(first + ZSTD_compressBound(piece.size()));
    const std::size_t m = ZSTD_compress(compressed.data() + first, compressed.size() - first, piece.data(), piece.size(), 1);
    check(!ZSTD_isError(m), "the reference encoder failed");
    compressed.resize(first + m);
    original += piece;
  }

  const Decoded exact = decode(compressed, original.size());
  check(exact.outcome.has_value(), "a valid stream was refused");
  check(std::string_view(reinterpret_cast<const char*>(exact.bytes.data()), exact.bytes.size()) == original,
        "the decoder did not give back the original bytes");
  if (!original.empty()) {
    const Decoded bounded = decode(compressed, original.size() - 1);
    check(!bounded.outcome && bounded.outcome.error().kind == Error::Kind::SizeMismatch,
          "output past the bound was not refused as a size mismatch");
    check(bounded.bytes.size() <= original.size(), "more was written than the stream holds");
  }
}

void hostile(std::span<const std::uint8_t> input) {
  const Decoded ours = decode(input, kHostileOutputBound);
  std::vector<std::uint8_t> reference(kHostileOutputBound + 1);
  const std::size_t n = ZSTD_decompress(reference.data(), reference.size(), input.data(), input.size());
  const bool reference_ok = !ZSTD_isError(n) && n <= kHostileOutputBound && !input.empty();
  if (ours.outcome) {
    check(reference_ok, "a stream the reference decoder refuses was accepted");
    reference.resize(n);
    check(ours.bytes == reference, "the decoder and the reference decoder disagree");
  } else {
    check(ours.bytes.size() <= kHostileOutputBound, "a refused stream wrote past its bound");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  qm::fuzz::InputReader in(data + 1, size - 1);
  if (data[0] & 1) {
    round_trip(in);
  } else {
    hostile({data + 1, size - 1});
  }
  return 0;
}
