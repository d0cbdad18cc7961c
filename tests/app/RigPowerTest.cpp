// The computer's power around whole updates against the simulated readers:
// the hold from the switch to DFU mode to the last EEPROM record, the end of
// the session refused only inside it, the battery rule in the window, the
// silent batch and the native program, and the login manager's inhibitor on
// a private system bus with a mock login manager (python3-dbusmock).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "FakePower.h"
#include "RigFixture.h"
#include "base/FW_Language.h"
#include "base/FW_Log.h"
#include "base/FW_Messages.h"
#include "app/console/ConsoleMain.h"

// The process environment, passed to posix_spawn so children inherit DBUS_SYSTEM_BUS_ADDRESS as
// TScopedEnv sets it.
extern char** environ;

namespace rf::test {
namespace {

// Fixed leading flags with a variable charging flag and percentage; Battery(9, false) is the 9 %
// discharging state the low-battery tests use.
TPowerState Battery(int32_t percent, bool charging) { return {true, true, false, charging, percent}; }

class RigPower : public TRigFormTest {
protected:
  // The container file comes first, then the caller's switches such as /s, so the firmware path
  // always leads the command line.
  std::vector<std::string> Parameters(std::vector<std::string> extra) {
    std::vector<std::string> parameters{Local(Container101(), "fw.bin")};
    parameters.insert(parameters.end(), extra.begin(), extra.end());
    return parameters;
  }
  std::optional<int> StartWithPower(std::shared_ptr<IPower> power, std::vector<std::string> extra) {
    TMainEnvironment env = Environment(Parameters(std::move(extra)));
    // Only the power source is replaced, so the run sees the fake or observed power instead of the
    // platform's.
    env.Power = std::move(power);
    return StartWith(std::move(env));
  }
  static nlohmann::json ReadJson(const std::string& path) {
    std::ifstream in(path);
    // Parsing without exceptions: a missing or unreadable report yields a discarded value, which
    // the caller's is_object check rejects.
    return nlohmann::json::parse(in, nullptr, false);
  }
};

TEST_F(RigPower, HoldSpansTheSwitchToTheLastRecordAndOnlyThenRefusesTheSessionEnd) {
  Plug({{"id", "r"}, {"serial", "RF0001"}, {"firmware", "1.00"}});
  auto power = std::make_shared<TFakePower>();
  int detachesAtHold = -1;
  size_t recordsAtRelease = 0;
  bool refusedInside = false;
  // Runs while the hold is being taken. Zero detaches here shows the hold comes before the switch,
  // and RefuseSessionEnd asked here shows the refusal holds inside it.
  power->onHold = [&] {
    detachesAtHold = Detaches("r");
    refusedInside = Form().Power().RefuseSessionEnd();
  };
  // The record count at release ties the release to the point after the seventh EEPROM record.
  power->onRelease = [&] { recordsAtRelease = State("r")["eeprom"].size(); };
  // Without /s the window stays open, so the update is started by hand below.
  EXPECT_EQ(StartWithPower(power, {}), std::nullopt);
  EXPECT_FALSE(Form().Power().RefuseSessionEnd());  // listing only
  Form().UpdateEntry(0);
  EXPECT_FALSE(Form().Power().RefuseSessionEnd());  // after the records

  EXPECT_EQ(FirmwareOf("r"), "1.01");
  // One state query, then exactly one hold and one release for the whole update.
  EXPECT_EQ(power->events, (std::vector<std::string>{"state", "hold", "release"}));
  EXPECT_EQ(power->reason, LangText(msgFlashInProgress));
  EXPECT_EQ(detachesAtHold, 0);       // taken before the switch
  EXPECT_EQ(recordsAtRelease, 7u);    // given back after the seventh record
  EXPECT_TRUE(refusedInside);
  // The query came while the hold was being taken (the fake's step).
  EXPECT_TRUE(LoggedInOrder({"End of the session refused: a firmware update is in progress",
                             "Sleep and shutdown held off: system kept awake, session end blocked (power: mains)",
                             "Switching device to DFU mode", "EEPROM successfully updated", "Sleep and shutdown released",
                             "Firmware successfully updated."}));
  // The report keeps the power source, the taken hold and one refused session end: the one asked
  // inside onHold.
  const TReportPower& report = Form().Report().Power;
  EXPECT_EQ(report.Battery, "mains");
  EXPECT_EQ(report.Hold, "taken");
  EXPECT_EQ(report.SessionEndRefused.size(), 1u);
}

TEST_F(RigPower, FailedRunGivesTheHoldBackAndTheRetryTakesItAgain) {
  // The returning reader refuses its third record once: the run fails after
  // the flash, the retry completes the update. Each run holds once.
  Plug({{"id", "r"}, {"serial", "RF0001"}, {"firmware", "1.00"}});
  // A single error fault on the EEPROM step. The first run fails after the flash, and the retry
  // meets no fault.
  SetFaults("r", json::array({{{"kind", "error"}, {"at", "eeprom"}, {"n", 2}}}));
  auto power = std::make_shared<TFakePower>();
  EXPECT_EQ(StartWithPower(power, {"/s"}), kExitOK);
  EXPECT_EQ(FirmwareOf("r"), "1.01");
  // Each run takes and gives back its own hold, so two pairs follow the one state query.
  EXPECT_EQ(power->events, (std::vector<std::string>{"state", "hold", "release", "hold", "release"}));
}

TEST_F(RigPower, WindowExplainsALowBatteryAndLeavesTheReaderAlone) {
  const rig::Plugged plugged = Plug({{"id", "r"}, {"serial", "RF0001"}, {"firmware", "1.00"}});
  auto power = std::make_shared<TFakePower>();
  // 9 % and not charging is below the 10 % limit the log line names.
  power->state = Battery(9, false);
  EXPECT_EQ(StartWithPower(power, {}), std::nullopt);
  Form().UpdateEntry(0);
  // No detach and no hold: the battery check ends the attempt before the device is touched.
  EXPECT_EQ(Detaches("r"), 0);
  EXPECT_EQ(power->events, std::vector<std::string>{"state"});
  // Nothing was journalled, since the update never began.
  EXPECT_TRUE(pending_->Entries.empty());
  ASSERT_FALSE(view_.Messages.empty());
  // The message carries the percentage formatted as "9 %" and is shown as an error.
  const std::string expected = FormatText(LangText(msgBatteryLow), {"9 %"});
  EXPECT_NE(view_.Messages.back().Text.find(expected), std::string::npos) << view_.Messages.back().Text;
  EXPECT_TRUE(view_.Messages.back().Error);
  EXPECT_TRUE(Logged("Battery below 10 % and not charging (battery 9 % discharging): the update of " +
                     plugged.reader + " does not start"));
  EXPECT_FALSE(Logged("Switching device to DFU mode"));
  EXPECT_EQ(Form().Report().Devices().at(0).Reason, kSkipBatteryLow);
}

// The native program's silent run on a battery at 9 % that discharges: no
// reader is touched, the report says why, and the run ends with 3.
TEST_F(RigPower, ConsoleSilentRunOnALowBatteryEndsWith3) {
  const rig::Plugged first = Plug({{"id", "a"}, {"serial", "RF0001"}, {"firmware", "1.00"}});
  Plug({{"id", "b"}, {"serial", "RF0002"}, {"firmware", "1.00"}});
  auto power = std::make_shared<TFakePower>();
  power->state = Battery(9, false);
  TMainEnvironment env;
  // A silent run that writes its JSON report into the test's directory.
  env.Parameters = {"--silent", "--report=" + Dir() + "report.json"};
  env.ProgramFile = ProgramFile();
  env.Power = power;
  std::ostringstream out;
  std::ostringstream err;
  // kExitUpdateFailed is the 3 that the report's exitCode shows below.
  EXPECT_EQ(RunConsole(std::move(env), out, err), kExitUpdateFailed);
  EXPECT_EQ(Detaches("a") + Detaches("b"), 0);
  EXPECT_EQ(err.str(),
            "reflasher: the battery is too low to start an update (battery 9 % discharging); connect the power supply "
            "and run again\n");
  const nlohmann::json report = ReadJson(Dir() + "report.json");
  ASSERT_TRUE(report.is_object());
  EXPECT_EQ(report["exitCode"], 3);
  EXPECT_EQ(report["power"]["battery"], "battery 9 % discharging");
  // An empty hold field: no hold was attempted.
  EXPECT_EQ(report["power"]["hold"], "");
  ASSERT_EQ(report["devices"].size(), 2u);
  // Both readers are listed; the first is checked as skipped for battery-low.
  EXPECT_EQ(report["devices"][0]["action"], "skipped");
  EXPECT_EQ(report["devices"][0]["reason"], "battery-low");
  EXPECT_TRUE(Logged("Battery below 10 % and not charging (battery 9 % discharging): the update of " + first.reader +
                     " does not start"));
}

// --- the login manager's inhibitor on a private system bus ----------------------------------------

// A process started in the background and ended (by its id) with the test.
class TChild {
public:
  // Builds a null-terminated argv of pointers into the caller's strings. args[0] must be a full
  // path, since posix_spawn does not search PATH. On failure pid_ is -1, so the destructor and
  // Running do nothing.
  explicit TChild(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (posix_spawn(&pid_, args[0], nullptr, nullptr, args.data(), environ) != 0) pid_ = -1;
  }
  ~TChild() {
    if (pid_ <= 0) return;
    // SIGTERM, then a blocking waitpid, so a bus daemon or mock started by a test is ended and
    // reaped when the test leaves its scope.
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  // Non-blocking: waitpid with WNOHANG returns 0 only while the child has not exited.
  bool Running() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }

private:
  pid_t pid_ = -1;
};

// Sets an environment variable for the test's lifetime.
class TScopedEnv {
public:
  // Remembers any earlier value, so the destructor restores it, or unsets the variable when there
  // was none.
  TScopedEnv(const char* name, const std::string& value) : name_(name) {
    const char* old = std::getenv(name);
    if (old) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~TScopedEnv() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

private:
  // The caller's pointer is kept as is, so it must outlive this object; the string literals used
  // here do.
  const char* name_;
  std::optional<std::string> old_;
};

// Adds queries of the mock login manager over the private system bus.
class RigLogind : public RigPower {
protected:
  // The mock's inhibitors as dbus-send prints them; "" when it did not answer.
  std::string Inhibitors() {
    const std::string out = Dir() + "inhibitors.txt";
    // dbus-send's reply goes to a file in the test directory and its errors to another; a nonzero
    // exit reads as no answer.
    const int code = RunProgram({"/usr/bin/dbus-send", "--system", "--print-reply", "--dest=org.freedesktop.login1",
                                 "/org/freedesktop/login1", "org.freedesktop.login1.Manager.ListInhibitors"},
                                out, Dir() + "dbus-send-err.txt");
    if (code != 0) return "";
    std::ifstream in(out);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // The inhibitor list names the program as a quoted string while its inhibitor is held.
  static bool Lists(const std::string& inhibitors) { return inhibitors.find("\"reflasher\"") != std::string::npos; }

  // Waits (real time) until check holds, at most two seconds.
  static bool Eventually(const std::function<bool()>& check) {
    // Up to 200 tries 10 ms apart in real time, not on the scaled clock, then one last check after
    // the deadline.
    for (int i = 0; i < 200; ++i) {
      if (check()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return check();
  }
};

// The platform's power, observed: after each hold and release the mock
// login manager is asked which inhibitors it holds.
class TObservedPower : public IPower {
public:
  // Delegates to the platform's power and calls observe_ after each step: true after Hold, false
  // after Release.
  explicit TObservedPower(std::function<void(bool)> observe) : observe_(std::move(observe)) {}
  // A default state, which the logs below show as power: unknown.
  TPowerState State() override { return TPowerState(); }
  THoldResult Hold(const std::string& reason) override {
    // observe_ runs after the real hold, so the mock is queried only once the hold call has
    // returned.
    const THoldResult held = SystemPower()->Hold(reason);
    observe_(true);
    return held;
  }
  void Release() override {
    SystemPower()->Release();
    observe_(false);
  }

private:
  std::function<void(bool)> observe_;
};

TEST_F(RigLogind, InhibitorIsTakenAtTheSwitchAndReleasedAfterTheRecords) {
  // Fails rather than skips when the tools are missing.
  if (access("/usr/bin/dbus-daemon", X_OK) != 0 || access("/usr/lib/python3/dist-packages/dbusmock", F_OK) != 0)
    GTEST_FAIL() << "dbus and python3-dbusmock are needed (scripts/install-deps.sh test)";
  const std::string socket = Dir() + "system_bus_socket";
  // Points the system bus at a private socket before anything connects to it.
  const TScopedEnv address("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + socket);
  // A session-type daemon listening on that socket serves as the system bus.
  TChild bus({"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=unix:path=" + socket});
  // The socket file must exist before the mock starts, since the mock connects to it.
  ASSERT_TRUE(Eventually([&] { return std::filesystem::exists(socket); }));
  TChild logind({"/usr/bin/python3", "-m", "dbusmock", "--system", "--template", "logind"});
  // The mock answers ListInhibitors only once it is up on the bus.
  ASSERT_TRUE(Eventually([&] { return !Inhibitors().empty(); })) << "the mock login manager did not start";

  Plug({{"id", "r"}, {"serial", "RF0001"}, {"firmware", "1.00"}});
  std::string atHold;
  int detachesAtHold = -1;
  bool releasedAfterRecords = false;
  // At the hold it records the inhibitors and the detach count. At the release it requires all
  // seven records and waits for the inhibitor to leave the list.
  auto power = std::make_shared<TObservedPower>([&](bool held) {
    if (held) {
      atHold = Inhibitors();
      detachesAtHold = Detaches("r");
    } else {
      // && short-circuits: without seven records the list is never polled and the flag stays
      // false.
      releasedAfterRecords = State("r")["eeprom"].size() == 7u && Eventually([&] { return !Lists(Inhibitors()); });
    }
  });
  EXPECT_EQ(StartWithPower(power, {"/s"}), kExitOK);
  EXPECT_EQ(FirmwareOf("r"), "1.01");
  EXPECT_EQ(detachesAtHold, 0);
  // The inhibitor blocks shutdown, sleep and the lid switch, under the program's name and the
  // translated reason.
  EXPECT_NE(atHold.find("\"shutdown:sleep:handle-lid-switch\""), std::string::npos) << atHold;
  EXPECT_NE(atHold.find("\"reflasher\""), std::string::npos) << atHold;
  EXPECT_NE(atHold.find("\"" + LangText(msgFlashInProgress) + "\""), std::string::npos) << atHold;
  EXPECT_NE(atHold.find("\"block\""), std::string::npos) << atHold;
  EXPECT_TRUE(releasedAfterRecords);
  EXPECT_TRUE(LoggedInOrder({"Sleep and shutdown held off: inhibitor taken (power: unknown)", "Switching device to DFU mode",
                             "EEPROM successfully updated", "Sleep and shutdown released"}));
  EXPECT_EQ(Form().Report().Power.Hold, "taken");
}

TEST_F(RigLogind, WithoutABusOrALoginManagerTheUpdateGoesOn) {
  const std::string socket = Dir() + "system_bus_socket";
  const TScopedEnv address("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + socket);
  // Each case names its reader and its log file; detail is the text expected in both the log and
  // the report.
  const struct {
    const char* name;  // also the reader's id
    bool bus;
    const char* detail;
  } cases[] = {
      {"nobus", false, "no system bus"},
      {"nologind", true, "no login manager: org.freedesktop.DBus.Error.ServiceUnknown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Scoped to the iteration: a daemon started for a case is ended before the next case. In the
    // nobus case nothing listens on the socket.
    std::optional<TChild> bus;
    if (c.bus) {
      bus.emplace(std::vector<std::string>{"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile",
                                           "--address=unix:path=" + socket});
      ASSERT_TRUE(Eventually([&] { return std::filesystem::exists(socket); }));
    }
    Plug({{"id", c.name}, {"serial", c.bus ? "RF0002" : "RF0001"}, {"firmware", "1.00"}});
    // The observer does nothing here; what fails is the real SystemPower hold.
    auto power = std::make_shared<TObservedPower>([](bool) {});
    // The previous case's form is dropped before the new log starts, so Logged reads only this
    // case's run.
    form_.reset();
    InitLog(Dir() + c.name + ".txt");
    // The update completes although no inhibitor was taken.
    EXPECT_EQ(StartWithPower(power, {"/s"}), kExitOK);
    EXPECT_EQ(FirmwareOf(c.name), "1.01");
    EXPECT_TRUE(Logged("Sleep and shutdown are not held off: no inhibitor taken (" + std::string(c.detail) +
                       "; power: unknown)"));
    // The report records the missing hold and the same detail text the log line carries.
    EXPECT_EQ(Form().Report().Power.Hold, "not-taken");
    EXPECT_EQ(Form().Report().Power.HoldDetail, c.detail);
  }
}

}  // namespace
}  // namespace rf::test
