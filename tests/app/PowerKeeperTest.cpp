// The power keeper on its own: nested spans hold once, the session's end is
// refused only inside one, a forced end leaves its line, and the report keeps
// what was not taken.
#include <gtest/gtest.h>

#include <memory>

#include "FakePower.h"
#include "TestEnv.h"
#include "app/FW_Power.h"
#include "base/FW_Log.h"

namespace rf::test {
namespace {

class PowerKeeper : public TAppcoreTest {
protected:
  static int Count(const std::string& text) {
    int n = 0;
    for (const std::string& line : LogTexts())
      if (line == text) ++n;
    return n;
  }
};

TEST_F(PowerKeeper, NestedSpansHoldOnceAndOnlyThenRefuseTheSessionsEnd) {
  auto power = std::make_shared<TFakePower>();
  TReportPower report;
  TPowerKeeper keeper(power, report);
  EXPECT_FALSE(keeper.RefuseSessionEnd());
  keeper.SessionEnds(true);  // outside a flash: nothing to say
  keeper.Begin();
  keeper.Begin();
  EXPECT_TRUE(keeper.RefuseSessionEnd());
  keeper.End();
  EXPECT_TRUE(keeper.Holding());
  EXPECT_TRUE(keeper.RefuseSessionEnd());
  keeper.SessionEnds(true);
  keeper.End();
  keeper.End();  // one too many: ignored
  EXPECT_FALSE(keeper.Holding());
  EXPECT_FALSE(keeper.RefuseSessionEnd());
  EXPECT_EQ(power->events, (std::vector<std::string>{"hold", "release"}));
  EXPECT_EQ(report.SessionEndRefused.size(), 2u);
  EXPECT_EQ(report.Hold, "taken");
  EXPECT_EQ(Count("End of the session refused: a firmware update is in progress"), 2);
  EXPECT_EQ(Count("Forced end of the session during a firmware update: the update is interrupted and completed on the "
                  "next run"),
            1);
  EXPECT_EQ(Count("Sleep and shutdown released"), 1);
}

TEST_F(PowerKeeper, ReportKeepsAHoldThatWasNotTaken) {
  // Windows without the block reason still holds the system awake: taken,
  // with the detail; a later span without anything held marks the run.
  auto power = std::make_shared<TFakePower>();
  power->answer = {true, false, false, "ShutdownBlockReasonCreate failed (120)"};
  TReportPower report;
  TPowerKeeper keeper(power, report);
  keeper.Begin();
  keeper.End();
  EXPECT_EQ(report.Hold, "taken");
  EXPECT_EQ(report.HoldDetail, "ShutdownBlockReasonCreate failed (120)");
  EXPECT_TRUE(Logged("Sleep and shutdown held off: system kept awake (ShutdownBlockReasonCreate failed (120))"));
  power->answer = {false, false, false, "no system bus"};
  keeper.Begin();
  keeper.End();
  power->answer = {false, false, true, ""};
  keeper.Begin();
  keeper.End();
  EXPECT_EQ(report.Hold, "not-taken");
  EXPECT_EQ(report.HoldDetail, "no system bus");
  // Without any power control nothing is held, and the run goes on.
  TReportPower none;
  TPowerKeeper without(nullptr, none);
  without.Begin();
  EXPECT_TRUE(without.RefuseSessionEnd());
  without.End();
  EXPECT_EQ(none.Hold, "not-taken");
  EXPECT_TRUE(Logged("Sleep and shutdown are not held off: no inhibitor taken (no power control)"));
}

}  // namespace
}  // namespace rf::test
