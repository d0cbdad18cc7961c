#include <gtest/gtest.h>

#include "platform/Clock.h"

namespace rf {
namespace {

// A manual clock: time moves only when somebody sleeps.
class ManualClock : public IClock {
public:
  uint32_t now = 0;
  uint32_t TickMs() override { return now; }
  void SleepMs(uint32_t ms) override { now += ms; }
  LocalTime Now() override { return {}; }
};

TEST(WaitMs, ProcessesMessagesUntilTheTimeHasPassedAcrossATickWrap) {
  ManualClock clock;
  clock.now = 0xFFFFFFF0u;  // 16 ms before the counter wraps
  SetClock(&clock);
  int pumped = 0;
  SetMessageProcessor([&] { ++pumped; });
  WaitMs(35);
  SetMessageProcessor(nullptr);
  SetClock(nullptr);
  EXPECT_EQ(static_cast<uint32_t>(clock.now - 0xFFFFFFF0u), 35u);
  EXPECT_GE(pumped, 4);  // 35 ms in sleeps of at most 10 ms
}

TEST(ScaledClock, RunsFasterThanRealTime) {
  ScaledClock clock(50.0);
  const uint32_t start = clock.TickMs();
  clock.SleepMs(500);  // 10 real ms
  const uint32_t elapsed = clock.TickMs() - start;
  EXPECT_GE(elapsed, 500u);
  EXPECT_LT(elapsed, 5000u);
}

}  // namespace
}  // namespace rf
