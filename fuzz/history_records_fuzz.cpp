// The history's record functions on any input: the times, file names, texts, result kinds and
// JSON read back from the database, and the WebP images and sizes of the image work. The first
// byte picks the function; each case also checks the property its callers rely on.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "qm/history_entry.h"
#include "qm/history_image.h"
#include "qm/text.h"

using qm::fuzz::check;
namespace history = qm::history;

namespace {

// True when collapsing white space would change nothing and something is left; an empty text does
// not count as normalised.
bool is_normalised(const std::string& text) {
  return !text.empty() && qm::text::collapse_whitespace(text) == text;
}

// The first eight bytes become a signed count of nanoseconds, negative ones included, and the
// remaining bytes are tried as a text.
void times(qm::fuzz::InputReader& in) {
  // Any instant this type holds is written as a text that reads back as that instant.
  const history::HistoryTime instant{std::chrono::nanoseconds(static_cast<std::int64_t>(in.u64()))};
  const auto back = history::parse_captured_at(history::format_captured_at(instant));
  check(back.has_value() && *back == instant, "a formatted time does not read back as itself");
  // Any text accepted reads back the same once formatted.
  if (const auto parsed = history::parse_captured_at(in.rest())) {
    // The instants are compared, not the texts, so an accepted text may be spelled differently
    // from what the formatter writes.
    const auto again = history::parse_captured_at(history::format_captured_at(*parsed));
    check(again.has_value() && *again == *parsed, "a parsed time changes when formatted and parsed again");
  }
}

// All remaining bytes form a single name, which may hold slashes, NUL bytes or invalid UTF-8.
void filenames(qm::fuzz::InputReader& in) {
  const std::string_view name = in.rest();
  if (const auto normal = history::normalize_filename(name)) {
    // Writing and reading have to agree: a name the first function produces and the second refuses
    // could be stored but not read back.
    check(history::check_stored_filename(*normal).has_value(), "a normalised file name is refused when read back");
    const auto twice = history::normalize_filename(*normal);
    check(twice.has_value() && *twice == *normal, "normalising a file name twice changes it");
  }
  // The raw input is tested here, not the normalised name, because a row in a database need not
  // have been written through normalize_filename.
  if (history::check_stored_filename(name)) {
    // Only the exact names "." and ".." are ruled out, so "a..b" may pass. Both kinds of slash are
    // forbidden whatever the platform.
    check(name != "." && name != ".." && name.find('/') == std::string_view::npos &&
              name.find('\\') == std::string_view::npos && name.find('\0') == std::string_view::npos,
          "a stored file name that could leave its folder was accepted");
  }
}

void texts(qm::fuzz::InputReader& in) {
  const std::string a(in.text(64));
  const std::string b(in.text(64));
  const std::string c(in.rest());
  if (const auto normal = history::normalize_optional(a)) {
    check(is_normalised(*normal), "an optional text not normalised");
    // Whole optionals are compared, so a second pass that returns nothing fails as well.
    check(history::normalize_optional(*normal) == normal, "normalising a text twice changes it");
  }
  if (const auto required = history::normalize_required(b, history::reason::kAiWord)) {
    check(is_normalised(*required), "a required text not normalised");
  } else {
    // Refusal is an expected result for a required text, but InvalidEntry is the only kind
    // accepted for it.
    check(required.error().kind == history::HistoryError::Kind::InvalidEntry, "a blank text refused with the wrong kind");
  }
  // Since is_normalised is false for an empty text, this also demands that blank items are dropped
  // from the list and not kept as empty strings.
  for (const auto& kept : history::normalize_string_list({a, b, c})) check(is_normalised(kept), "a list text not normalised");
  if (const auto context = history::parse_source_context(a, b, c)) {
    check(!context->app_name.empty(), "a source context without a name");
    (void)context->display_label();
  }
}

void results(qm::fuzz::InputReader& in) {
  const std::string_view kind_text = in.text(20);
  // The two functions must be exact inverses: if another spelling or letter case were accepted,
  // the text written back would differ from the one read.
  if (const auto kind = history::result_kind_from_text(kind_text)) {
    check(history::result_kind_text(*kind) == kind_text, "a result kind read from a text it does not write");
  }
  const std::string word(in.text(40));
  const std::string answer(in.text(40));
  const std::string preview(in.text(40));
  std::optional<history::Json> json;
  // With exceptions switched off, malformed JSON gives a discarded value instead of a throw. In
  // that case json stays empty and the results below are built without it.
  auto parsed = history::Json::parse(in.rest(), nullptr, false);
  if (!parsed.is_discarded()) json = std::move(parsed);
  // A refusal ends this check quietly; only a result that was built has to have the right kind and
  // a normalised word.
  if (const auto hit = history::HistoryResult::dictionary_hit(word, preview, json)) {
    check(hit->kind() == history::ResultKind::DictionaryHit && is_normalised(hit->word()), "a dictionary hit's word");
    (void)(hit->dictionary_json() ? hit->dictionary_json()->dump(-1, ' ', false, history::Json::error_handler_t::replace)
                                  : std::string());
  }
  // Preview and answer are each passed twice, once alone and once in the list, so repeated texts
  // are covered too.
  if (const auto ai = history::HistoryResult::ai_answer(word, answer, {preview, answer}, preview, json)) {
    check(ai->kind() == history::ResultKind::AiAnswer && is_normalised(ai->word()), "an AI answer's word");
  }
}

void images(qm::fuzz::InputReader& in) {
  const std::string_view bytes = in.rest();
  const auto decoded = history::decode_image_webp(
      {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  // Most random bytes are no WebP picture, and refusing them is a normal end of the run.
  if (!decoded) return;
  // Four bytes per pixel, so 2 x 3 pixels need 24 bytes. The product is computed as size_t so that
  // large sides do not wrap at 32 bits.
  check(decoded->bytes.size() == std::size_t{decoded->width} * 4 * decoded->height, "decoded pixels of the wrong size");
  // The store writes lossless WebP: what it encodes decodes to the same pixels. Large pictures
  // are cut down so each run stays quick.
  if (std::size_t{decoded->width} * decoded->height > 64 * 64) return;
  const auto encoded = history::encode_image_webp(decoded->width, decoded->height, decoded->bytes);
  check(!encoded.empty(), "a decodable picture did not encode");
  const auto again = history::decode_image_webp(encoded);
  check(again.has_value() && *again == *decoded, "the lossless encoding changed the pixels");
}

void sizes(qm::fuzz::InputReader& in) {
  // Values in braces are read from left to right, so width comes before height and the image
  // before the box.
  const history::ImageSize image{in.u16(), in.u16()};
  const history::ImageSize box{in.u16(), in.u16()};
  const auto fitted = history::fit_within(image, box);
  // Sizes with a zero side are still passed to fit_within, but nothing is demanded of their
  // result.
  if (image.width && image.height && box.width && box.height) {
    // Scaling 1000 x 1 into 10 x 10 would give a height of 0.01, which has to come out as one
    // pixel and not zero.
    check(fitted.width >= 1 && fitted.height >= 1, "a fitted side below one pixel");
    // Fails only when both sides exceed the box: for a box of 10 x 10, a result of 12 x 8 passes
    // and 12 x 12 does not.
    check(fitted.width <= std::max<std::uint32_t>(box.width, 1) || fitted.height <= std::max<std::uint32_t>(box.height, 1),
          "a fitted size outside the box on both sides");
  }
  // Sides run from 0 to 47, so empty pictures are covered and the buffer stays at or below 47 * 47
  // * 4 = 8836 bytes.
  const std::uint32_t width = in.byte() % 48;
  const std::uint32_t height = in.byte() % 48;
  const history::ImageSize to{in.byte() % 48u, in.byte() % 48u};
  // The length must match width and height exactly as passed to resize_triangle; bytes missing
  // from the input become zeros.
  std::vector<std::uint8_t> rgba(std::size_t{width} * 4 * height);
  for (auto& b : rgba) b = in.byte();
  const auto resized = history::resize_triangle(width, height, rgba, to);
  // Measured against the size the result reports, not the one asked for, so a resize that returns
  // another size is held only to being consistent.
  check(resized.bytes.size() == std::size_t{resized.width} * 4 * resized.height, "resized pixels of the wrong size");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qm::fuzz::InputReader in(data, size);
  // A first byte of 13 gives 13 % 6 = 1 and so the file names; an empty input reads as 0 and goes
  // to the times. Changing the modulus or the order of the cases makes saved inputs exercise other
  // functions.
  switch (in.byte() % 6) {
    case 0: times(in); break;
    case 1: filenames(in); break;
    case 2: texts(in); break;
    case 3: results(in); break;
    case 4: images(in); break;
    case 5: sizes(in); break;
  }
  return 0;
}
