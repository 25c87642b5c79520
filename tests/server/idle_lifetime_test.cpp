// The service runtime's lifetime rule on a virtual clock: made by the first use, kept while used
// and for the idle period after, then dropped and made again by the next use.
#include "server/idle_lifetime.h"

#include <stdexcept>

#include <gtest/gtest.h>

#include "core/executor.h"

namespace qm::server {
namespace {

using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;

// Counts how many were made and how many are alive.
struct Counts {
  int made = 0;
  int alive = 0;
};
// The constructor and destructor do the counting, so a test can tell a kept instance from a remade
// one: made only grows, while alive falls again. The Counts is held by reference and has to
// outlive every Resource, which is why the tests declare it before the runtime.
struct Resource {
  explicit Resource(Counts& c) : counts(c) { ++counts.made, ++counts.alive; }
  ~Resource() { --counts.alive; }
  Counts& counts;
};

// The factory runs inside acquire() when nothing is alive. A null timer is allowed and gives a
// lifetime without the idle drop.
std::shared_ptr<IdleLifetime<Resource>> lifetime(Counts& counts, core::Executor* timer) {
  return IdleLifetime<Resource>::create([&counts] { return std::make_unique<Resource>(counts); }, timer, minutes(5));
}

TEST(IdleLifetimeTest, MadeOnFirstUseDroppedAfterTheIdlePeriodAndMadeAgainByTheNextUse) {
  core::ManualExecutor timer;
  Counts counts;
  auto runtime = lifetime(counts, &timer);
  EXPECT_EQ(counts.made, 0) << "nothing runs before the first use";
  EXPECT_EQ(runtime->current(), nullptr);

  { const auto lease = runtime->acquire(); }
  EXPECT_EQ(counts.alive, 1);
  // Stopping one millisecond short and then adding it pins the boundary: at 299,999 ms the
  // resource is kept, at 300,000 ms it is gone.
  timer.advance(minutes(5) - milliseconds(1));
  EXPECT_EQ(counts.alive, 1) << "kept for the whole idle period";
  timer.advance(milliseconds(1));
  EXPECT_EQ(counts.alive, 0) << "dropped once the period passed without a use";
  EXPECT_EQ(runtime->current(), nullptr);

  { const auto lease = runtime->acquire(); }
  EXPECT_EQ(counts.made, 2) << "the next use makes it again";
  EXPECT_EQ(counts.alive, 1);
  timer.advance(minutes(5));
  EXPECT_EQ(counts.alive, 0) << "and the new one idles out the same way";
}

TEST(IdleLifetimeTest, AUseDuringTheIdlePeriodStartsItAgainAndAHeldLeaseIsNeverDropped) {
  core::ManualExecutor timer;
  Counts counts;
  auto runtime = lifetime(counts, &timer);

  { const auto lease = runtime->acquire(); }
  timer.advance(minutes(4));
  { const auto lease = runtime->acquire(); }
  // The clock is now at minute 8. A check counted from the first use would have dropped the
  // resource at minute 5, so this shows that the second use moved the deadline to minute 9.
  timer.advance(minutes(4));
  EXPECT_EQ(counts.alive, 1) << "five minutes since the first use, four since the last";
  EXPECT_EQ(counts.made, 1) << "both uses shared one";

  {
    const auto long_call = runtime->acquire();
    { const auto short_call = runtime->acquire(); }
    // The inner lease has already ended here, and its end must not begin the countdown while the
    // outer one is open.
    timer.advance(minutes(20));
    EXPECT_EQ(counts.alive, 1) << "a call that is still running keeps it, however long";
    EXPECT_EQ(&*long_call, runtime->current().get());
  }
  // The long lease ended at minute 28, so the drop is due at minute 33.
  timer.advance(minutes(5) - milliseconds(1));
  EXPECT_EQ(counts.alive, 1) << "the period counts from the end of the last call";
  timer.advance(milliseconds(1));
  EXPECT_EQ(counts.alive, 0);
  EXPECT_EQ(counts.made, 1);
}

TEST(IdleLifetimeTest, AFailedMakeKeepsNothingAndTheNextUseTriesAgain) {
  core::ManualExecutor timer;
  int attempts = 0;
  Counts counts;
  auto runtime = IdleLifetime<Resource>::create(
      [&]() -> std::unique_ptr<Resource> {
        // The throw comes before a Resource exists, so neither counter moves on the first attempt.
        if (++attempts == 1) throw std::runtime_error("no threads");
        return std::make_unique<Resource>(counts);
      },
      &timer, minutes(5));

  EXPECT_THROW((void)runtime->acquire(), std::runtime_error);
  EXPECT_EQ(runtime->current(), nullptr);
  EXPECT_EQ(timer.pending_timers(), 0U) << "a use that never began sets no idle check";
  { const auto lease = runtime->acquire(); }
  EXPECT_EQ(counts.alive, 1);
  // Had the failed acquire still counted as a use, the resource would look busy and outlive this
  // step.
  timer.advance(minutes(5));
  EXPECT_EQ(counts.alive, 0) << "the failed attempt left the use count straight";
}

TEST(IdleLifetimeTest, WithoutATimerItStaysUntilTheOwnerGoes) {
  Counts counts;
  auto runtime = lifetime(counts, nullptr);
  { const auto lease = runtime->acquire(); }
  EXPECT_EQ(counts.alive, 1);
  // The lease has ended, so this was the last owner and the resource is destroyed with it at once.
  runtime.reset();
  EXPECT_EQ(counts.alive, 0);
}

TEST(IdleLifetimeTest, AnIdleCheckAfterTheOwnerWentDoesNothing) {
  core::ManualExecutor timer;
  Counts counts;
  auto runtime = lifetime(counts, &timer);
  { const auto lease = runtime->acquire(); }
  runtime.reset();
  EXPECT_EQ(counts.alive, 0);
  timer.advance(minutes(5));  // must not touch the freed owner (the sanitizer pass sees it)
  EXPECT_EQ(counts.made, 1);
}

}  // namespace
}  // namespace qm::server
