// The sign-in callback's request parsing on any bytes a local process could send to the
// loopback port: the head's framing, the request line's verdict for a known flow state, and the
// query decoding. Beyond not crashing: only "GET /callback" with the flow's exact state is ever
// accepted, an accepted token is trimmed, not blank and valid UTF-8, decoding always gives valid
// UTF-8, and decoding undoes encoding.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "account/auth_handoff.h"
#include "fuzz_support.h"
#include "qm/text.h"

using qm::fuzz::check;
namespace account = qm::account;

namespace {

constexpr std::string_view kState = "k3j4h5g6f7d8s9a0";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view head = qm::fuzz::as_text(data, size);
  if (const auto line = account::complete_head_first_line(head)) {
    check(line->find('\n') == std::string_view::npos, "a request line holding a line end");
    const auto verdict = account::judge_callback_request_line(*line, kState);
    if (verdict.kind != account::CallbackVerdict::Kind::Refused) {
      check(line->find("GET") != std::string_view::npos && line->find("/callback?") != std::string_view::npos,
            "a request that is not GET /callback was taken for the callback");
      check(line->find(kState) != std::string_view::npos || line->find('%') != std::string_view::npos ||
                line->find('+') != std::string_view::npos,
            "a callback without the flow's state was taken for it");
    }
    if (verdict.kind == account::CallbackVerdict::Kind::Accepted) {
      check(!verdict.token.empty() && !qm::text::is_blank(verdict.token), "a blank token was accepted");
      check(qm::text::trim(verdict.token) == verdict.token, "an accepted token kept white space");
      check(qm::text::is_valid_utf8(verdict.token), "an accepted token is not valid UTF-8");
    } else {
      check(verdict.token.empty(), "a token handed out with a refusal");
    }
    // Any other state is refused, whatever the request.
    check(account::judge_callback_request_line(*line, "zzzzzzzzzzzzzzzz").kind == account::CallbackVerdict::Kind::Refused ||
              line->find("zzzzzzzzzzzzzzzz") != std::string_view::npos || line->find('%') != std::string_view::npos,
          "a callback was taken for another flow's state");
  }
  const std::string decoded = account::percent_decode(head);
  check(qm::text::is_valid_utf8(decoded), "percent decoding gave invalid UTF-8");
  if (qm::text::is_valid_utf8(head)) {
    check(account::percent_decode(account::percent_encode(head)) == head, "decoding did not undo encoding");
  }
  return 0;
}
