/*
 * Exercises the base concurrency primitives: cancellation spreading from a context to its
 * descendants, bounded channels with non-blocking and blocking post and receive, what close keeps
 * and refuses, and a Waker shared by several channels whose generation moves on a post.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/channel.hpp"
#include "base/context.hpp"

namespace lirato {
namespace {

using namespace std::chrono_literals;

TEST(Context, CancelReachesChildrenAndEndsWaits) {
  Context root;
  Context child = root.withCancel();
  Context grandchild = child.withCancel();
  // The waiter blocks on the grandchild; wait returns false because the wait ended by
  // cancellation, not by elapsed time.
  std::jthread waiter([&] { EXPECT_FALSE(wait(grandchild, 60s)); });
  root.cancel();
  waiter.join();
  EXPECT_TRUE(child.done());
  EXPECT_TRUE(grandchild.done());

  Context other;
  Context sibling = other.withCancel();
  sibling.cancel();
  EXPECT_FALSE(other.done());  // a child's cancel does not travel up
  // On a context that is never cancelled the wait runs its full length and reports true.
  EXPECT_TRUE(wait(other, 1ms));
}

TEST(Channel, TryPostMergesIntoAFullQueue) {
  // With capacity 1 the second tryPost fails and leaves the first value in place, so the queue
  // still holds one item.
  Channel<int> wake(1);
  EXPECT_TRUE(wake.tryPost(1));
  EXPECT_FALSE(wake.tryPost(2));
  EXPECT_EQ(wake.size(), 1u);
  EXPECT_EQ(wake.tryReceive(), 1);
  EXPECT_EQ(wake.tryReceive(), std::nullopt);
  Context ctx;
  // An empty, open channel makes receiveFor give nullopt once the 5 ms pass.
  EXPECT_EQ(wake.receiveFor(ctx, 5ms), std::nullopt);
}

TEST(Channel, BlockingPostWaitsForRoomAndCancellationFreesIt) {
  // A capacity of 2 against 5000 items makes the producer block for room again and again, so
  // ordering is checked under contention.
  Channel<int> q(2);
  Context ctx;
  constexpr int kItems = 5000;
  std::jthread producer([&] {
    for (int i = 0; i < kItems; ++i) ASSERT_TRUE(q.post(ctx, i));
  });
  for (int i = 0; i < kItems; ++i) {
    auto v = q.receive(ctx);
    ASSERT_TRUE(v.has_value());
    ASSERT_EQ(*v, i);  // nothing lost, nothing reordered
  }
  producer.join();

  Context stop;
  ASSERT_TRUE(q.post(stop, 1));
  ASSERT_TRUE(q.post(stop, 2));
  std::atomic<bool> result{true};
  // The queue is full with 1 and 2, so posting 3 blocks until stop is cancelled, then returns
  // false without adding it.
  std::jthread blocked([&] { result = q.post(stop, 3); });
  stop.cancel();
  blocked.join();
  EXPECT_FALSE(result.load());
  EXPECT_EQ(q.size(), 2u);
}

TEST(Channel, CloseWakesReceiversAndKeepsQueuedValues) {
  Channel<int> q(4);
  Context ctx;
  ASSERT_TRUE(q.tryPost(7));
  std::optional<int> got;
  // Close does not drop the queued 7; once it is drained, receive returns nullopt at once instead
  // of blocking.
  q.close();
  EXPECT_EQ(q.receive(ctx), 7);
  std::jthread receiver([&] { got = q.receive(ctx); });
  receiver.join();
  EXPECT_EQ(got, std::nullopt);
  EXPECT_FALSE(q.tryPost(1));
}

}  // namespace
}  // namespace lirato

namespace lirato {
namespace {

using namespace std::chrono_literals;

TEST(Waker, TheFirstOfSeveralChannelsWakesTheWaiter) {
  auto waker = std::make_shared<Waker>();
  Channel<int> a(1), b(4);
  a.attach(waker);
  b.attach(waker);
  Context ctx;
  // The generation is read before the post so that waitChange returns as soon as it differs, even
  // if the post lands first.
  const auto seen = waker->generation();
  std::jthread poster([&] { b.tryPost(2); });
  // Only b is posted to, yet the shared waker ends the wait.
  EXPECT_TRUE(waker->waitChange(ctx, seen, std::chrono::steady_clock::now() + 60s));
  poster.join();
  EXPECT_EQ(a.tryReceive(), std::nullopt);
  EXPECT_EQ(b.tryReceive(), 2);
  // Nothing posted: the deadline ends the wait; a cancelled context ends it too.
  EXPECT_FALSE(waker->waitChange(ctx, waker->generation(), std::chrono::steady_clock::now() + 5ms));
  ctx.cancel();
  EXPECT_FALSE(waker->waitChange(ctx, waker->generation(), std::chrono::steady_clock::now() + 60s));
}

}  // namespace
}  // namespace lirato
