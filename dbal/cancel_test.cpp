/*
 * Checks when a registered callback runs and when it must not. Most cases count calls through
 * captured locals, which outlive the hooks declared after them. The last one uses a second thread
 * to test the wait inside Reset.
 */
#include "dbal/cancel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace morvane::db {
namespace {

using namespace std::chrono_literals;

TEST(CancelTest, CallbackRunsOnceOnCancel) {
  CancelSource source;
  CancelToken token = source.Token();
  int calls = 0;
  CancelHook hook = token.OnCancel([&] { ++calls; });
  EXPECT_FALSE(token.Cancelled());
  EXPECT_EQ(calls, 0);
  source.Cancel();
  // The second call finds the flag set and returns early, so the count stays at 1.
  source.Cancel();
  EXPECT_TRUE(token.Cancelled());
  EXPECT_TRUE(source.Token().Cancelled()) << "every token of a source shares its state";
  EXPECT_EQ(calls, 1);
}

TEST(CancelTest, ResetHookIsNotCalled) {
  CancelSource source;
  int reset_calls = 0;
  int kept_calls = 0;
  CancelHook reset = source.Token().OnCancel([&] { ++reset_calls; });
  CancelHook kept = source.Token().OnCancel([&] { ++kept_calls; });
  reset.Reset();
  {
    // Goes out of scope before Cancel, so its destructor has to unregister it.
    CancelHook gone = source.Token().OnCancel([&] { ++reset_calls; });
  }
  // A moved-from hook must not unregister; the moved-to one must.
  CancelHook moved_from = source.Token().OnCancel([&] { ++kept_calls; });
  CancelHook moved_to = std::move(moved_from);
  // The move emptied its shared pointer, so this returns early although the id was copied.
  moved_from.Reset();
  source.Cancel();
  EXPECT_EQ(reset_calls, 0);
  // One call comes from kept and one from moved_to.
  EXPECT_EQ(kept_calls, 2);
}

TEST(CancelTest, MoveAssignmentDropsTheOldRegistration) {
  CancelSource source;
  int first = 0;
  int second = 0;
  CancelHook hook = source.Token().OnCancel([&] { ++first; });
  // The new callback is registered before the assignment drops the first, so both exist for a
  // moment.
  hook = source.Token().OnCancel([&] { ++second; });
  source.Cancel();
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
}

TEST(CancelTest, BackgroundTokenIsNeverCancelled) {
  CancelToken background;
  bool called = false;
  CancelHook hook = background.OnCancel([&] { called = true; });
  EXPECT_FALSE(background.Cancelled());
  hook.Reset();
  EXPECT_FALSE(called);
}

TEST(CancelTest, OnCancelOfAnAlreadyCancelledToken) {
  CancelSource source;
  source.Cancel();
  bool called = false;
  // Gets an empty hook, and nothing is stored for the second Cancel to run.
  CancelHook hook = source.Token().OnCancel([&] { called = true; });
  EXPECT_TRUE(source.Token().Cancelled());
  source.Cancel();
  EXPECT_FALSE(called) << "the caller checks Cancelled() instead";
}

TEST(CancelTest, ResetWaitsForARunningCallback) {
  CancelSource source;
  std::atomic<bool> started{false};
  std::atomic<bool> finished{false};
  CancelHook hook = source.Token().OnCancel([&] {
    started = true;
    // Keeps the callback running long enough for the main thread to reach Reset; a Reset that did
    // not wait would then see finished still false.
    std::this_thread::sleep_for(100ms);
    finished = true;
  });
  std::thread canceller([&] { source.Cancel(); });
  while (!started) std::this_thread::yield();
  // started was set inside the callback, so Cancel already holds the lock and this blocks until it
  // is released.
  hook.Reset();
  EXPECT_TRUE(finished) << "after Reset nothing of the callback may still run";
  canceller.join();
}

}  // namespace
}  // namespace morvane::db
