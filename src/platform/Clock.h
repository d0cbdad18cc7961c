// Time for the whole program: one injectable clock serves the millisecond tick
// count, plain sleeps and the local time of log lines, so tests can run a whole
// update on a scaled clock.
#pragma once
#include <cstdint>
#include <functional>

namespace rf {

struct LocalTime {
  int year = 0, month = 0, day = 0;
  int hour = 0, minute = 0, second = 0, millisecond = 0;
  // Local time minus UTC at that moment, in minutes (+60 for UTC+01:00).
  int utcOffsetMinutes = 0;
};

class IClock {
public:
  virtual ~IClock() = default;
  // Milliseconds since an arbitrary start; wraps like the Windows tick count.
  virtual uint32_t TickMs() = 0;
  // Plain sleep: no window messages are processed meanwhile.
  virtual void SleepMs(uint32_t ms) = 0;
  virtual LocalTime Now() = 0;
  // Asks for the finest sleep granularity the system has until the matching
  // call with false; calls nest. Windows wakes a sleeper on its timer tick,
  // 15.625 ms by default: a 20 ms sleep takes 31.25 ms unless 1 ms resolution
  // is asked for. Elsewhere sleeps are exact and this does nothing.
  virtual void FineTimer(bool /*on*/) {}
};

// The clock in use asks for its finest sleep granularity while this lives.
class TFineTimer {
public:
  TFineTimer();
  ~TFineTimer();
  TFineTimer(const TFineTimer&) = delete;
  TFineTimer& operator=(const TFineTimer&) = delete;

private:
  IClock& clock_;
};

// The real clock of the platform.
IClock& SystemClock();

// The clock in use; SetClock(nullptr) goes back to the system clock.
IClock& Clock();
void SetClock(IClock* clock);

// Shorthands used by the core.
inline uint32_t TickMs() { return Clock().TickMs(); }
inline void SleepMs(uint32_t ms) { Clock().SleepMs(ms); }

// The operation that processes pending window messages. The Windows program
// installs its message pump here; without one it does nothing.
void SetMessageProcessor(std::function<void()> processor);
void ProcessMessages();

// Until the tick count has advanced by at least ms since the call, keeps
// processing pending window messages (with short plain sleeps in between so the
// wait does not spin). Elapsed time is measured, so a tick wrap cannot lengthen it.
void WaitMs(uint32_t ms);

// A clock that runs `factor` times faster than the real one: TickMs and Now
// advance factor ms per real ms, SleepMs(n) sleeps n / factor real ms.
class ScaledClock : public IClock {
public:
  explicit ScaledClock(double factor);
  uint32_t TickMs() override;
  void SleepMs(uint32_t ms) override;
  LocalTime Now() override;

private:
  double factor_;
  uint64_t startRealUs_;
};

}  // namespace rf
