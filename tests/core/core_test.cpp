/*
 * Drives the asynchronous building blocks of qm::core by hand: deferred notifications, tasks,
 * channels, indexed parallel work, and the handshake between a program and a module. A
 * ManualExecutor usually stands in for the main loop, and often for the worker pool too, so a job
 * runs when the test calls run_all or advance and the state between posting and delivery can be
 * checked. The order of those calls is the substance of such tests: run the pool to produce a
 * result, change something, then run the main queue to see what is delivered. Real threads and a
 * real Qt loop appear where blocking or elapsed time is the subject.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/channel.h"
#include "core/fan_out.h"
#include "core/module_handshake.h"
#include "core/observable.h"
#include "core/operation_ids.h"
#include "qm/result.h"
#include "core/task.h"
#include "threads.h"
#include "core/qt_executor.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QTimer>

using namespace std::chrono_literals;
using namespace qm::core;

namespace {

// An Observable with a single value. The inherited constructor takes the executor that later
// delivers the notifications, and bump changes the value before it notifies.
struct Counter : Observable {
  using Observable::Observable;
  int value = 0;
  void bump() {
    ++value;
    notify();
  }
};

// A QCoreApplication of the test's own, gone with it: each Qt test starts with an empty queue.
struct CoreApp {
  // QCoreApplication keeps references to argc and argv instead of copying them, so they are
  // members declared before app: they are built first and destroyed last. The name fills its
  // buffer exactly, nine letters and the terminating zero.
  int argc = 1;
  char name[10] = "test_core";
  char* argv[2] = {name, nullptr};
  QCoreApplication app{argc, argv};
};

}  // namespace

TEST(ManualExecutorTest, TimersRunInDueOrderOnTheVirtualClock) {
  ManualExecutor main;
  std::vector<std::string> order;
  main.post_after(200ms, [&] { order.push_back("200"); });
  main.post_after(120ms, [&] {
    order.push_back("120");
    // This job has to see the clock at 120 ms although advance was asked to go to 199: its own
    // timer is then due at 120 + 120 = 240. Counted from the end of the advance it would be due at
    // 319, and the last step, which stops at 199 + 1 + 40 = 240, would not run it.
    main.post_after(120ms, [&] { order.push_back("240"); });
  });
  main.advance(199ms);
  EXPECT_EQ(order, (std::vector<std::string>{"120"}));
  main.advance(1ms);
  EXPECT_EQ(order, (std::vector<std::string>{"120", "200"}));
  main.advance(40ms);
  EXPECT_EQ(order, (std::vector<std::string>{"120", "200", "240"}));
  EXPECT_EQ(main.now().time_since_epoch(), 240ms);
}

TEST(ObservableTest, NotificationsAreDeferredAndCoalesced) {
  ManualExecutor main;
  Counter counter(main);
  int seen = 0;
  // The handle has to be kept for as long as notifications are wanted; resetting it further down
  // is what ends them.
  auto subscription = counter.observe([&] { ++seen; });
  counter.bump();
  // The second bump comes while the first notification is still queued, so both share one
  // delivery. An observer therefore learns that something changed, not how often.
  counter.bump();
  EXPECT_EQ(seen, 0) << "never delivered inside the update";
  main.run_all();
  EXPECT_EQ(seen, 1);
  subscription.reset();
  counter.bump();
  main.run_all();
  EXPECT_EQ(seen, 1) << "a dropped subscription hears nothing";
}

TEST(ObservableDeathTest, UseOffTheCreatingThreadAsserts) {
  // The death statements start threads. The threadsafe style runs the test program afresh for each
  // statement instead of only forking, because a fork carries over just the calling thread and may
  // leave locks held.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ManualExecutor main;
  const auto notify_from_a_worker = [&] {
    // The Counter is made on the thread that runs the death statement and used on another one.
    // Building it inside the worker as well would make the use legal and nothing would die.
    Counter counter(main);
    std::thread([&] { counter.bump(); }).join();
  };
  EXPECT_DEATH(notify_from_a_worker(), "entity used off the thread that created it");
  const auto publish_from_a_worker = [&] {
    EventEmitter<int> events(main);
    std::thread([&] { events.publish(1); }).join();
  };
  EXPECT_DEATH(publish_from_a_worker(), "entity used off the thread that created it");
}

TEST(EventEmitterTest, EventsArriveInOrderAfterTheUpdate) {
  ManualExecutor main;
  EventEmitter<int> events(main);
  std::vector<int> seen;
  auto subscription = events.subscribe([&](const int& e) { seen.push_back(e); });
  events.publish(1);
  // Unlike the notifications of an Observable, events are not merged: each carries a value, so two
  // publishes give two calls, in the order of publishing.
  events.publish(2);
  EXPECT_TRUE(seen.empty());
  main.run_all();
  EXPECT_EQ(seen, (std::vector<int>{1, 2}));
}

TEST(TaskTest, ResultIsAppliedOnlyWhileWanted) {
  // Two separate queues let the test stop between the work, which runs on pool, and the handling
  // of its result, which runs on main.
  ManualExecutor main, pool;
  std::vector<int> applied;
  Task slot = spawn(pool, main, [](std::stop_token) { return 1; }, [&](int v) { applied.push_back(v); });
  // Replacing the slot cancels the first task even though its work already finished.
  pool.run_all();
  // At this point the first task has produced 1 and its result waits for main. The assignment
  // destroys the old handle, which cancels that delivery, so the main queue later applies 2 alone.
  // Checking for cancellation only before the work starts would let the 1 through.
  slot = spawn(pool, main, [](std::stop_token) { return 2; }, [&](int v) { applied.push_back(v); });
  pool.run_all();
  main.run_all();
  EXPECT_EQ(applied, (std::vector<int>{2}));
  EXPECT_FALSE(slot.is_running());
}

TEST(TaskTest, DroppingTheHandleStopsTheWork) {
  ManualExecutor main, pool;
  // The token is copied out of the work so that it can be asked after the task is gone; a
  // stop_token shares ownership of its stop state, so it stays valid.
  std::stop_token seen_token;
  bool applied = false;
  {
    // The handle ends with this block, after the work has run on the pool and before main has had
    // a turn. That is the gap in which a finished result could still be applied by mistake.
    Task task = spawn(pool, main, [&](std::stop_token t) { seen_token = t; return 0; }, [&](int) { applied = true; });
    pool.run_all();
  }
  main.run_all();
  EXPECT_TRUE(seen_token.stop_requested());
  EXPECT_FALSE(applied);
}

TEST(TaskTest, DetachedTaskStillDelivers) {
  ManualExecutor main, pool;
  bool applied = false;
  // Without detach the temporary handle would die at the end of this statement and cancel the
  // task, as in the test above. Detaching gives up the means to cancel, so the captured flag has
  // to outlive both queues' runs.
  spawn(pool, main, [](std::stop_token) { return 0; }, [&](int) { applied = true; }).detach();
  pool.run_all();
  main.run_all();
  EXPECT_TRUE(applied);
}

TEST(TaskTest, SpawnAfterWaitsOnTheClockAndCancels) {
  ManualExecutor main;
  int fired = 0;
  Task kept = spawn_after(main, 200ms, [&] { ++fired; });
  // Adding 10 here and 1 above makes the total tell which job ran: 1 is the kept one alone, 11
  // would mean that the cancel did nothing.
  Task dropped = spawn_after(main, 200ms, [&] { fired += 10; });
  dropped.cancel();
  main.advance(199ms);
  EXPECT_EQ(fired, 0);
  main.advance(1ms);
  EXPECT_EQ(fired, 1);
}

// The main-thread executor's delay counts from the call, not from when its loop next comes
// round: a loop busy past the due time (a window's first paint, here a busy stretch of the
// same length as the delay) runs the job at once afterwards, instead of waiting the whole delay
// again. The old timer, started from the queue, ran it no earlier than twice the delay.
TEST(QtMainExecutorTest, DelayCountsFromTheCallWhileTheLoopIsBusy) {
  CoreApp app;
  QtMainExecutor main;
  constexpr auto delay = 400ms;
  // Read before post_after, so the job's due time cannot lie before called + delay and the lower
  // bound below holds whatever time passes between the two lines.
  const Clock::time_point called = Clock::now();
  // Stays empty when the guard timer, not the job, ends the loop, and the ASSERT below then stops
  // the test before the value is read.
  std::optional<Clock::time_point> ran;
  main.post_after(delay, [&] {
    ran = Clock::now();
    QCoreApplication::quit();
  });
  QTimer::singleShot(10s, [] { QCoreApplication::quit(); });  // a job that never runs fails, not hangs
  // Busy, not asleep: the loop cannot turn until the job is due.
  while (Clock::now() < called + delay) {
  }
  QCoreApplication::exec();
  ASSERT_TRUE(ran.has_value());
  EXPECT_GE(*ran - called, delay) << "never early";
  // With a delay of 400 ms the loop first turns at about 400, so a job counted from the call runs
  // then. One whose timer started with the loop would run at about 800, which this bound excludes.
  EXPECT_LT(*ran - called, 2 * delay) << "the busy stretch was added to the delay";
}

// Called inside a job: the jobs posted before the call run then, in order, and what they post
// waits for the loop, after the jobs posted by the caller later.
TEST(QtMainExecutorTest, RunPostedRunsTheJobsPostedBeforeTheCallOnly) {
  CoreApp app;
  QtMainExecutor main;
  std::vector<std::string> ran;
  main.post([&] {
    ran.push_back("caller");
    main.post([&] {
      ran.push_back("posted first");
      main.post([&] { ran.push_back("posted by the first"); });
    });
    main.post([&] { ran.push_back("posted second"); });
    // Two jobs are queued here. The first adds a third while it runs, and that one must stay
    // queued: were it taken up as well, a job that keeps posting could hold its caller here
    // without end.
    main.run_posted();
    ran.push_back("caller after run_posted");
    main.post([&] {
      ran.push_back("posted after run_posted");
      // Quitting from the job that is queued last lets the one posted by the first job run before
      // the loop ends; that one entered the queue earlier, during run_posted.
      QCoreApplication::quit();
    });
  });
  QTimer::singleShot(10s, [] { QCoreApplication::quit(); });  // a job that never runs fails, not hangs
  QCoreApplication::exec();
  EXPECT_EQ(ran, (std::vector<std::string>{"caller", "posted first", "posted second", "caller after run_posted",
                                           "posted by the first", "posted after run_posted"}));
}

TEST(OperationIdsTest, SaturatesAtTheMaximum) {
  OperationIds ids;
  EXPECT_EQ(ids.next(), 1u);
  EXPECT_TRUE(ids.is_active(1));
  // The constructor takes the last number used, so the next one is the maximum. Further calls
  // repeat it instead of wrapping round to 0 and then to ids already handed out, such as 1.
  ids = OperationIds(std::numeric_limits<std::uint64_t>::max() - 1);
  EXPECT_EQ(ids.next(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(ids.next(), std::numeric_limits<std::uint64_t>::max());
  ids.clear_active();
  EXPECT_FALSE(ids.is_active(std::numeric_limits<std::uint64_t>::max()));
}

TEST(ChannelTest, ClosingIsAnOutcomeAfterQueuedMessages) {
  auto [tx, rx] = make_channel<int>();
  {
    // Moved, not copied: a sender left behind in tx would keep the channel open, and the third
    // recv below would block for good. With both senders inside the block, its end closes the
    // channel while 1 and 2 are still queued.
    auto sender = std::move(tx);
    auto copy = sender;
    EXPECT_TRUE(copy.send(1));
    EXPECT_TRUE(sender.send(2));
  }
  EXPECT_EQ(rx.recv(), 1);
  EXPECT_EQ(rx.recv(), 2);
  EXPECT_EQ(rx.recv(), std::nullopt);
  EXPECT_EQ(rx.try_recv().status, ReceiveStatus::Closed);
}

TEST(ChannelTest, SendFailsOnceTheReceiverIsGone) {
  auto [tx, rx] = make_channel<int>();
  { auto gone = std::move(rx); }
  EXPECT_FALSE(tx.send(1));
  EXPECT_TRUE(tx.is_closed());
}

TEST(ChannelTest, ReceiveTimesOutWhileOpen) {
  auto [tx, rx] = make_channel<int>();
  EXPECT_EQ(rx.recv_for(1ms).status, ReceiveStatus::Timeout);
  // The sender moves into the thread's function and is destroyed with it. After the join the 7 is
  // queued and the channel is closed, which is why the last receive reports Closed straight away
  // and not a timeout.
  std::thread producer([tx = std::move(tx)] { tx.send(7); });
  producer.join();
  auto received = rx.recv_for(1s);
  EXPECT_EQ(received.status, ReceiveStatus::Message);
  EXPECT_EQ(received.message, 7);
  EXPECT_EQ(rx.recv_for(1s).status, ReceiveStatus::Closed);
}

TEST(ListenTest, HandlesMessagesInOrderThenTheClose) {
  ManualExecutor main;
  auto [tx, rx] = make_channel<int>();
  std::vector<int> seen;
  bool closed = false;
  // Detached, since no handle is kept here and dropping it would cancel the loop. The handlers
  // capture locals by reference and run inside main.run_all.
  listen(main, std::move(rx), [&](int v) { seen.push_back(v); }, [&] { closed = true; }).detach();
  std::thread producer([tx = std::move(tx)] {
    for (int i = 0; i < 100; ++i) tx.send(i);
  });
  // Joining first puts all 100 messages and the close in the channel before main runs, so a single
  // run_all has to deal with everything.
  producer.join();
  main.run_all();
  // An ASSERT, because the loop below indexes up to 99 and would read past the end of a shorter
  // vector.
  ASSERT_EQ(seen.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[i], i);
  EXPECT_TRUE(closed);
}

TEST(ListenTest, CancelledLoopDropsTheReceiver) {
  ManualExecutor main;
  auto [tx, rx] = make_channel<int>();
  int seen = 0;
  Task task = listen(main, std::move(rx), [&](int) { ++seen; }, [] {});
  task.cancel();
  // Checked before main has run anything: cancel itself has to release the receiver, so a producer
  // finds out at once and does not fill a channel that nobody reads.
  EXPECT_FALSE(tx.send(1)) << "the receiver is released on cancel";
  main.run_all();
  EXPECT_EQ(seen, 0);
}

TEST(ThreadPoolTest, BlockingJobsDoNotStarveOthers) {
  // Eight workers, of which four are held by the jobs below until release is set; the later jobs
  // need one of the others.
  ThreadPoolExecutor pool(8);
  auto [tx, rx] = make_channel<int>();
  std::atomic<bool> release{false};
  for (int i = 0; i < 4; ++i) {
    pool.post([&] {
      while (!release) std::this_thread::sleep_for(1ms);
    });
  }
  // The job gets a copy because tx is needed again. The original also keeps the channel open, so a
  // lost job shows as a receive that times out.
  pool.post([tx = tx] { tx.send(1); });
  EXPECT_EQ(rx.recv_for(5s).message, 1);
  pool.post_after(5ms, [tx = tx] { tx.send(2); });
  EXPECT_EQ(rx.recv_for(5s).message, 2);
  // Has to come before shutdown: the four jobs loop until they see it, and they refer to this
  // local.
  release = true;
  pool.shutdown(1s);
}

TEST(ThreadPoolTest, NamedWorkersCarryTheirNameInProc) {
  auto [tx, rx] = make_channel<int>();
  const struct {
    const char* description;
    const char* name;
    const char* in_proc;
  } cases[] = {
      {"a short name as given", "qm-worker", "qm-worker"},
      {"the kernel keeps 15 characters: a longer name is cut, never refused", "quimbral-capture", "quimbral-captur"},
  };
  int sent = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    ThreadPoolExecutor pool(1, c.name);
    // Each pool sends its own number, so a message from an earlier row cannot pass for this
    // worker's.
    const int id = ++sent;
    pool.post([tx = tx, id] { tx.send(id); });
    // The message proves that the worker has started; looking through the thread list earlier
    // could miss a thread that is still being created.
    ASSERT_EQ(rx.recv_for(5s).message, id) << "the worker ran";
    const auto names = qm::testing::thread_names();
    EXPECT_NE(std::find(names.begin(), names.end(), c.in_proc), names.end());
    pool.shutdown(1s);
  }
}

TEST(ResultTest, HoldsValueOrError) {
  qm::Result<std::string, std::string> ok = std::string("value");
  qm::Result<std::string, std::string> failed = qm::Err{std::string("broken")};
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, "value");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "broken");
  qm::Result<void, int> done;
  EXPECT_TRUE(done);
}

struct HandedOut {};
using Handshake = ModuleHandshake<HandedOut, 7>;

TEST(ModuleHandshakeTest, TheModuleWritesItsHeaderAndServesOnlyAHostOfItsInterface) {
  const Handshake::Host ours;
  Handshake::Host other_number;
  other_number.interface = 6;
  Handshake::Host other_size;
  // The number stays at 7, so the size alone is the reason for the refusal.
  other_size.size = sizeof(Handshake::Host) + 8;
  const struct {
    const char* description;
    const Handshake::Host* host;
    bool served;
  } cases[] = {
      {"a host of its own interface", &ours, true},
      {"no host", nullptr, false},
      {"a host of another number", &other_number, false},
      {"a host of the same number and another size", &other_size, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    // A new answer for each row, so a header left by the row before cannot pass for one written
    // now.
    Handshake::Answer answer;
    EXPECT_EQ(Handshake::answer_host(c.host, answer), c.served);
    EXPECT_EQ(answer.interface, 7u) << "the header is written for every host";
    EXPECT_EQ(answer.size, sizeof(Handshake::Answer));
  }
}

TEST(ModuleHandshakeTest, TheProgramTakesOnlyAnAnswerOfItsInterface) {
  // Fills in the header by hand, as a module built for another interface would have left it.
  const auto answer = [](std::uint32_t interface, std::uint32_t size) {
    Handshake::Answer made;
    made.interface = interface;
    made.size = size;
    return made;
  };
  const std::uint32_t ours = sizeof(Handshake::Answer);
  const struct {
    const char* description;
    Handshake::Answer answer;
    std::optional<std::string> mismatch;
  } cases[] = {
      {"its own interface and size", answer(7, ours), std::nullopt},
      {"a module that wrote nothing (the older entry)", answer(0, 0),
       "the module was built for an older interface (this program's is 7)"},
      {"a later interface", answer(9, 24), "the module's interface is 9 (24 bytes), this program's is 7 (16 bytes)"},
      {"its number with another size", answer(7, 24),
       "the module's interface is 7 (24 bytes), this program's is 7 (16 bytes)"},
      {"a size of nothing with a number", answer(7, 0),
       "the module's interface is 7 (0 bytes), this program's is 7 (16 bytes)"},
  };
  // The expected texts contain "16 bytes" as a literal. If the layout changes, the build stops
  // here with the reason, not in rows that differ by a number.
  static_assert(sizeof(Handshake::Answer) == 16, "the texts above name the answer's size on this platform");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    EXPECT_EQ(Handshake::mismatch(c.answer), c.mismatch);
  }
}

TEST(ManualExecutorTest, WaitForPostWakesOnAJobFromAnotherThread) {
  ManualExecutor main;
  // The delay is on the virtual clock, which nothing advances here, so this timer never falls due.
  // It is there to show that wait_for_post and the count returned by run_all leave it out.
  main.post_after(1ms, [] {});
  EXPECT_FALSE(main.wait_for_post(0ms)) << "a timer is not a queued job";
  std::thread poster([&] { main.post([] {}); });
  EXPECT_TRUE(main.wait_for_post(60s)) << "returns when the job arrives, long before the limit";
  poster.join();
  EXPECT_EQ(main.run_all(), 1u);
  EXPECT_FALSE(main.wait_for_post(0ms));
}

// A helper pool that never runs what is posted to it: the caller must do every piece itself and
// return, and the helpers that start late must not touch the work of a call that has returned.
TEST(RunIndexedTest, CallerDoesEveryPieceWhenNoHelperStarts) {
  ManualExecutor idle_pool;
  std::vector<int> runs(5, 0);
  {
    // The function lives only in this block and is gone when the late helpers run below. A helper
    // that called it, or even looked at it, before finding that no piece is left would use a
    // destroyed object.
    const std::function<void(std::size_t)> work = [&runs](std::size_t i) { ++runs[i]; };
    run_indexed(idle_pool, 3, runs.size(), work);
  }
  EXPECT_EQ(runs, std::vector<int>(5, 1));
  // Three helpers were asked for and posted, though the caller did all five pieces itself. The
  // call did not wait for them to start, which would have hung on a pool that runs nothing.
  EXPECT_EQ(idle_pool.pending(), 3u);
  idle_pool.run_all();  // late helpers find nothing left
  EXPECT_EQ(runs, std::vector<int>(5, 1));

  run_indexed(idle_pool, 3, 1, [&runs](std::size_t i) { ++runs[i]; });
  EXPECT_EQ(idle_pool.pending(), 0u) << "one piece needs no helper";
  run_indexed(idle_pool, 3, 0, [](std::size_t) { FAIL() << "no piece to run"; });
  EXPECT_EQ(idle_pool.pending(), 0u);
}

// The first piece waits until the last one has finished; only pieces that run side by side get
// past that, each once, and the call returns after all of them.
TEST(RunIndexedTest, PiecesRunSideBySideAndEachOnce) {
  ThreadPoolExecutor pool(4);
  constexpr std::size_t kCount = 6;
  // Sized at construction and never grown, because atomics can be neither copied nor moved.
  std::vector<std::atomic<int>> runs(kCount);
  std::mutex mutex;
  std::condition_variable last_done;
  bool last_finished = false;
  bool first_saw_last = false;
  run_indexed(pool, 3, kCount, [&](std::size_t i) {
    if (i == 0) {
      std::unique_lock lock(mutex);
      // If the pieces ran one after another, piece 0 would wait here for piece 5, which could not
      // start. The limit turns that deadlock into a false result after ten seconds.
      first_saw_last = last_done.wait_for(lock, 10s, [&] { return last_finished; });
    }
    ++runs[i];
    if (i == kCount - 1) {
      // The flag changes under the mutex so that the change cannot fall between the waiter's test
      // of the flag and its going to sleep, where the notification would be lost.
      std::lock_guard lock(mutex);
      last_finished = true;
      last_done.notify_all();
    }
  });
  // Read without the lock: run_indexed has returned, so no piece is still writing to it.
  EXPECT_TRUE(first_saw_last);
  for (std::size_t i = 0; i < kCount; ++i) EXPECT_EQ(runs[i].load(), 1) << "piece " << i;
}
