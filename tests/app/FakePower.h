// A simulated power state for the logic's tests: what the program asked,
// in order, and a step to run at each hold and release.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "platform/Power.h"

namespace rf::test {

// A simulated power state; records what the program asked and runs a step
// at each hold and release (where the test looks at the rig).
class TFakePower : public IPower {
public:
  TPowerState state{true, false, true, false, -1};
  THoldResult answer{true, true, false, ""};
  std::vector<std::string> events;
  std::string reason;
  std::function<void()> onHold;
  std::function<void()> onRelease;

  TPowerState State() override {
    events.push_back("state");
    return state;
  }
  THoldResult Hold(const std::string& text) override {
    events.push_back("hold");
    reason = text;
    if (onHold) onHold();
    return answer;
  }
  void Release() override {
    events.push_back("release");
    if (onRelease) onRelease();
  }
};

}  // namespace rf::test
