/*
 * Gives the form under test a scripted driver environment and the start-up and teardown steps the
 * tests use. TDriverScript::Environment hands out factories whose enablers and inspectors write
 * every call into the script and answer from its fields, so the script must outlive any form built
 * with it. TFormTest assembles the main environment from the fixture's files, view, pending store
 * and reader list, then creates the form and runs its FormCreate.
 */
#include "FormFixture.h"

namespace rf::test {
namespace {

class TScriptedEnabler : public IEscapeEnabler {
public:
  TScriptedEnabler(TDriverScript& script, uint16_t vendorId) : script_(script), vendorId_(vendorId) {}
  // Records the call and runs OnEnable before answering; with EnableAnswers {false} and
  // EnableAnswer true, the first call returns false and every later one true.
  bool Enable(uint16_t productId, uint8_t interfaceMode) override {
    script_.EnableCalls.push_back({vendorId_, productId, interfaceMode});
    if (script_.OnEnable) script_.OnEnable();
    if (script_.EnableAnswers.empty()) return script_.EnableAnswer;
    const bool answer = script_.EnableAnswers.front();
    script_.EnableAnswers.pop_front();
    return answer;
  }

private:
  TDriverScript& script_;
  uint16_t vendorId_;
};

class TScriptedInspector : public IDeviceInspector {
public:
  explicit TScriptedInspector(TDriverScript& script) : script_(script) {}
  bool UsesClassDriver(uint16_t) override { return false; }
  // The product id is recorded even when there is no answer; on a refusal major and minor are left
  // untouched.
  bool ReadRevision(uint16_t productId, const std::string&, int32_t& major, int32_t& minor) override {
    script_.RevisionQueries.push_back(productId);
    if (!script_.RevisionAnswer) return false;
    major = script_.RevisionMajor;
    minor = script_.RevisionMinor;
    return true;
  }

private:
  TDriverScript& script_;
};

}  // namespace

TDriverEnvironment TDriverScript::Environment() {
  TDriverEnvironment env;
  env.NewEscapeEnabler = [this](uint16_t vendorId) -> std::unique_ptr<IEscapeEnabler> {
    ++EnablersCreated;
    return std::make_unique<TScriptedEnabler>(*this, vendorId);
  };
  env.NewDeviceChecker = [this]() -> std::unique_ptr<IDeviceInspector> {
    return std::make_unique<TScriptedInspector>(*this);
  };
  return env;
}

void TFormTest::TearDown() {
  // The form goes first, so FormDestroy runs while the base environment still exists.
  form_.reset();
  TAppcoreTest::TearDown();
}

TMainEnvironment TFormTest::Environment(const std::vector<std::string>& parameters) {
  TMainEnvironment env;
  env.Parameters = parameters;
  env.ProgramFile = ProgramFile();
  env.NewReaderList = [this] { return NewReaderList(); };
  env.Driver = driver_.Environment();
  env.PendingStore = pending_;
  // Only DEFAULTFIRMWARE is known; an empty read counts as failure.
  env.ReadResource = [](const std::string& name, std::vector<uint8_t>& data) {
    if (name != "DEFAULTFIRMWARE") return false;
    data = ReadBytes(Container101());
    return !data.empty();
  };
  return env;
}

std::optional<int> TFormTest::Start(const std::vector<std::string>& parameters) {
  return StartWith(Environment(parameters));
}

std::optional<int> TFormTest::StartWith(TMainEnvironment environment) {
  form_ = std::make_unique<TFWTestForm>(std::move(environment), view_);
  return form_->FormCreate();
}

void TFormTest::Tick() {
  // Does nothing before a form exists or while its list timer is off.
  if (form_ && view_.ListTimer) form_->ReaderListTimerTimer();
}

}  // namespace rf::test
