#pragma once
// Histories for the snapshot and History page tests, stored in a real store.db with real WebP
// images under a temporary folder: the four start-up samples, and ten entries spread over the
// day buckets (today, yesterday, this week, earlier this year, last year) around one fixed now.
#include <chrono>
#include <memory>
#include <string>

#include "history/history_state.h"
#include "temp_dir.h"

namespace qm::history::testing {

// 2024-05-10T12:00:00Z, the now of the ten-entry fixture.
[[nodiscard]] HistoryTime fixture_now();
[[nodiscard]] HistoryTime utc(int year, unsigned month, unsigned day, int hour = 0, int minute = 0, int second = 0);

struct StoredHistory {
  qm::testing::TempDir dir;
  HistoryState state;
};

// The samples of QUIMBRAL_VEXA_HISTORY_FIXTURE, captured relative to `now`.
[[nodiscard]] std::unique_ptr<StoredHistory> sample_history(HistoryTime now);
// Ten entries (ids 101 to 110) relative to fixture_now(), newest first:
//  101 serendipity   Today       Safari "Research notes"   en->ru  dictionary hit
//  102 ubiquitous    Today       Mail                      en->ru  AI answer with explanation
//  103 ephemeral     Yesterday   (no source)               en->de  dictionary hit, no preview
//  104 Quintessential Yesterday  Notes                     en->de  AI answer, no explanation
//  105 zeitgeist     This week   Firefox                   de->en  dictionary hit
//  106 petrichor     This week   Safari (May 4, 00:00:00)  en->ru  dictionary hit
//  107 sonder        May 3       Safari (23:59:59)         en->ru  AI answer, alternative "solitude"
//  108 hygge         Mar 3       (no source)               de->en  dictionary hit
//  109 mellifluous   Jan 1       Mail                      en->de  dictionary hit
//  110 saudade       Dec 12, 2023 Firefox                  en->ru  AI answer
[[nodiscard]] std::unique_ptr<StoredHistory> ten_entry_history();
// `count` entries, one a minute back from `now`, with a thumbnail each (for the benchmarks).
[[nodiscard]] std::unique_ptr<StoredHistory> many_entry_history(std::size_t count, HistoryTime now);

}  // namespace qm::history::testing
