#include "relay/native/HandleTable.h"

#include <gtest/gtest.h>

#include <set>

namespace rig::relay {
namespace {

constexpr uint64_t kA = 0xA, kB = 0xB;

TEST(HandleTable, ValuesAreDistinctNonZeroAndFoundOnlyByTheirSession) {
  HandleTable t;
  const uint32_t ctx = t.AddContext(kA, 0x7000000011);
  const uint32_t card = t.AddCard(kA, ctx, 0x7100000021);
  EXPECT_NE(ctx, 0u);
  EXPECT_NE(card, ctx);

  NativeHandle n = 0;
  ASSERT_TRUE(t.FindContext(kA, ctx, &n));
  EXPECT_EQ(n, 0x7000000011);
  ASSERT_TRUE(t.FindCard(kA, card, &n));
  EXPECT_EQ(n, 0x7100000021);

  EXPECT_FALSE(t.FindContext(kB, ctx, &n));  // another process
  EXPECT_FALSE(t.FindCard(kB, card, &n));
  EXPECT_FALSE(t.FindContext(kA, card, &n));  // a card is no context
  EXPECT_FALSE(t.RemoveCard(kB, card));
}

TEST(HandleTable, ReleasedValuesAreNeverHandedOutAgain) {
  HandleTable t;
  std::set<uint32_t> seen;
  for (int i = 0; i < 100; ++i) {
    const uint32_t ctx = t.AddContext(kA, i);
    EXPECT_TRUE(seen.insert(ctx).second);
    EXPECT_TRUE(t.RemoveContext(kA, ctx));
  }
}

TEST(HandleTable, RemovingAContextForgetsItsCards) {
  HandleTable t;
  const uint32_t c1 = t.AddContext(kA, 1);
  const uint32_t c2 = t.AddContext(kA, 2);
  const uint32_t card1 = t.AddCard(kA, c1, 11);
  const uint32_t card2 = t.AddCard(kA, c2, 22);
  ASSERT_TRUE(t.RemoveContext(kA, c1));
  NativeHandle n = 0;
  EXPECT_FALSE(t.FindCard(kA, card1, &n));
  EXPECT_TRUE(t.FindCard(kA, card2, &n));
}

TEST(HandleTable, TakeSessionHandsOverOnlyThatSession) {
  HandleTable t;
  const uint32_t a = t.AddContext(kA, 1);
  t.AddCard(kA, a, 11);
  t.AddCard(kA, a, 12);
  const uint32_t b = t.AddContext(kB, 2);
  t.AddCard(kB, b, 21);

  const auto left = t.TakeSession(kA);
  EXPECT_EQ(left.contexts, (std::vector<NativeHandle>{1}));
  EXPECT_EQ(std::set<NativeHandle>(left.cards.begin(), left.cards.end()), (std::set<NativeHandle>{11, 12}));
  EXPECT_EQ(t.Count(), 2u);
  EXPECT_EQ(t.AllContexts(), (std::vector<NativeHandle>{2}));
  EXPECT_TRUE(t.TakeSession(kA).contexts.empty());
}

}  // namespace
}  // namespace rig::relay
