#include "platform/Clock.h"

#include <chrono>
#include <ctime>
#include <thread>

#include "platform/TimerResolution.h"

namespace rf {
namespace {

uint64_t RealMicros() {
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
}

// Seconds of a broken-down time counted as if it were UTC: the difference
// of the local and the UTC form of one moment is the zone's offset.
int64_t CivilSeconds(const std::tm& tm) {
  using namespace std::chrono;
  const sys_days day = year{tm.tm_year + 1900} / (tm.tm_mon + 1) / tm.tm_mday;
  return static_cast<int64_t>(day.time_since_epoch().count()) * 86400 + tm.tm_hour * 3600 + tm.tm_min * 60 +
         tm.tm_sec;
}

LocalTime ToLocal(std::chrono::system_clock::time_point tp) {
  using namespace std::chrono;
  const std::time_t t = system_clock::to_time_t(tp);
  std::tm tm{};
  std::tm utc{};
#ifdef _WIN32
  localtime_s(&tm, &t);
  gmtime_s(&utc, &t);
#else
  localtime_r(&t, &tm);
  gmtime_r(&t, &utc);
#endif
  LocalTime lt;
  lt.year = tm.tm_year + 1900;
  lt.month = tm.tm_mon + 1;
  lt.day = tm.tm_mday;
  lt.hour = tm.tm_hour;
  lt.minute = tm.tm_min;
  lt.second = tm.tm_sec;
  lt.millisecond = static_cast<int>(duration_cast<milliseconds>(tp.time_since_epoch()).count() % 1000);
  lt.utcOffsetMinutes = static_cast<int>((CivilSeconds(tm) - CivilSeconds(utc)) / 60);
  return lt;
}

class RealClock : public IClock {
public:
  uint32_t TickMs() override { return static_cast<uint32_t>(RealMicros() / 1000); }
  void SleepMs(uint32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
  LocalTime Now() override { return ToLocal(std::chrono::system_clock::now()); }
  void FineTimer(bool on) override { SetFineTimerResolution(on); }
};

IClock* g_clock = nullptr;
std::function<void()> g_processor;

}  // namespace

IClock& SystemClock() {
  static RealClock clock;
  return clock;
}

IClock& Clock() { return g_clock ? *g_clock : SystemClock(); }

TFineTimer::TFineTimer() : clock_(Clock()) { clock_.FineTimer(true); }
TFineTimer::~TFineTimer() { clock_.FineTimer(false); }
void SetClock(IClock* clock) { g_clock = clock; }

void SetMessageProcessor(std::function<void()> processor) { g_processor = std::move(processor); }
void ProcessMessages() {
  if (g_processor) g_processor();
}

void WaitMs(uint32_t ms) {
  const uint32_t start = TickMs();
  while (static_cast<uint32_t>(TickMs() - start) < ms) {
    ProcessMessages();
    const uint32_t elapsed = static_cast<uint32_t>(TickMs() - start);
    if (elapsed >= ms) break;
    const uint32_t left = ms - elapsed;
    SleepMs(left < 10 ? left : 10);
  }
}

ScaledClock::ScaledClock(double factor) : factor_(factor > 0 ? factor : 1.0), startRealUs_(RealMicros()) {}

uint32_t ScaledClock::TickMs() {
  return static_cast<uint32_t>(static_cast<double>(RealMicros() - startRealUs_) * factor_ / 1000.0);
}

void ScaledClock::SleepMs(uint32_t ms) {
  std::this_thread::sleep_for(std::chrono::microseconds(static_cast<int64_t>(ms * 1000.0 / factor_)));
}

LocalTime ScaledClock::Now() { return SystemClock().Now(); }

}  // namespace rf
