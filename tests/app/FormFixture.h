// A main window's logic with a recording view and a scripted driver
// environment. The reader list is the platform's PC/SC unless a fixture puts
// another in (the scripted library of tests/pcsc, FakeReaders.h).
#pragma once
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "MemoryPendingStore.h"
#include "RecordingView.h"
#include "TestEnv.h"
#include "app/FW_Main.h"

namespace rf::test {

// Records what the driver environment was asked and answers as told.
struct TDriverScript {
  struct TEnableCall {
    uint16_t VendorId;
    uint16_t ProductId;
    uint8_t Mode;
  };
  std::vector<TEnableCall> EnableCalls;
  int EnablersCreated = 0;
  bool EnableAnswer = true;
  // Answers for the first calls, one each; EnableAnswer after them.
  std::deque<bool> EnableAnswers;
  std::function<void()> OnEnable;  // e.g. script the reader's escapes
  std::vector<uint16_t> RevisionQueries;
  bool RevisionAnswer = false;
  int32_t RevisionMajor = 0;
  int32_t RevisionMinor = 0;

  TDriverEnvironment Environment();
};

class TFormTest : public TAppcoreTest {
protected:
  void TearDown() override;
  virtual std::unique_ptr<TPCSC> NewReaderList() { return std::make_unique<TPCSC>(); }

  TMainEnvironment Environment(const std::vector<std::string>& parameters);
  // Creates the form and runs its start-up; returns the exit code, if any.
  std::optional<int> Start(const std::vector<std::string>& parameters);
  std::optional<int> StartWith(TMainEnvironment environment);
  // One tick of the list timer, when it runs.
  void Tick();
  // Frees the form (FormDestroy), as the entry point does when the program ends.
  void Close() { form_.reset(); }

  TFWTestForm& Form() { return *form_; }
  TRecordingView view_;
  TDriverScript driver_;
  // The journal of interrupted updates every form of the test uses.
  std::shared_ptr<TMemoryPendingStore> pending_ = std::make_shared<TMemoryPendingStore>();
  std::unique_ptr<TFWTestForm> form_;
};

}  // namespace rf::test
