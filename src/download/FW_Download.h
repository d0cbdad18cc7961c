// One firmware update of one reader: the switch into DFU mode, the wait for
// the device in that mode, the boot loader check, the flash writing, the wait
// for the returning reader and the EEPROM records. Every step is logged; the
// run ends with a Boolean outcome and a result code.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "firmware/FW_Firmware.h"
#include "pcsc/FW_SimplePCSC.h"

namespace rf {

// Result codes of a run.
constexpr int32_t kDlSuccess = 0;
constexpr int32_t kDlNotUpdateContainer = 3;  // the firmware is not of kind 2
constexpr int32_t kDlConnectFailed = 5;
constexpr int32_t kDlDetachFailed = 6;
constexpr int32_t kDlFlashCommandFailed = 7;
constexpr int32_t kDlAuthenticationRejected = 8;
constexpr int32_t kDlEepromWriteFailed = 9;
constexpr int32_t kDlMissingArgument = 10;    // no reader list, reader or firmware
constexpr int32_t kDlDeviceNotFound = 11;     // DFU device or returning reader not found in time
constexpr int32_t kDlBootloaderNotSupported = 12;

// Timing of a run, in milliseconds.
constexpr uint32_t kDlPollInterval = 500;
constexpr uint32_t kDlDfuWaitTimeout = 60000;
constexpr uint32_t kDlDfuSettle = 5000;
constexpr uint32_t kDlBootloaderRequery = 1000;
constexpr int kDlBootloaderAttempts = 3;
constexpr uint32_t kDlReaderWaitTimeout = 60000;
constexpr uint32_t kDlPagePause = 20;
constexpr uint32_t kDlEepromRetryPause = 50;

class TDownload {
public:
  // Borrows the three objects; owns none of them.
  TDownload(TPCSC* readerList, TPCSCReader* reader, const TFirmware* firmware);

  // One complete run for Reader. Never throws for a failed step: every failure
  // is a false result with its code.
  bool Execute(int32_t& code);
  // Reader := reader, then Execute (the retry with the reader the list now holds).
  bool ExecuteFor(TPCSCReader* reader, int32_t& code);

  // Clamps to 0..100 and reports the value when it differs from the last one.
  void SetProgress(int value);

  bool SwitchToDfu(int from, int to, int32_t& code);
  bool WaitForDfuDevice(const std::vector<std::string>& dfuBefore, std::string& name, int32_t& code);
  bool WaitForCardReader(const std::vector<std::string>& othersBefore, std::string& name, int32_t& code);
  bool UpdateFlash(int first, int last, int32_t& code);
  bool UpdateEeprom(int first, int last, int32_t& code);

  TPCSC* ReaderList;
  // Replaced twice during a run: by the DFU device, then the returning reader.
  // A run that ends in a wait leaves the reader the list then holds under the
  // name the device had before that wait, or null: never a freed object.
  TPCSCReader* Reader;
  const TFirmware* Firmware;
  std::string ReaderName;    // Name of the target when the run started
  std::string ReaderSerial;  // SerialNumber of the target when the run started
  int32_t ReadersAtStart = 0;
  int32_t PageCount = 448;
  int32_t Progress = -1;
  std::function<void(int percentage)> OnProgress;
  // False while nothing of a run can have taken the reader out of normal
  // mode: no run yet, or every run failed before the detach, at a refused
  // connection, or at a detach refused with an answer. True from the moment a
  // detach may have taken effect (its answer lost) or a run started with a
  // device in DFU mode; it stays true for the object's lifetime.
  bool MayHaveLeftNormalMode = false;
  // The boot loader's version ("1.3") once the run has checked it.
  std::function<void(const std::string& version)> OnBootLoader;
  // Called with true right before the switch to DFU mode (a device already in
  // DFU mode: before its boot loader is looked at) and with false after the
  // last EEPROM record, or when the run ends before it: the span in which an
  // interruption leaves the reader without its firmware. Once per Execute.
  std::function<void(bool inside)> OnCriticalSpan;

private:
  // The pause between two polls of a wait: the poll interval, or less when
  // the service reports that a reader arrived or left. Window messages keep
  // being processed.
  void PollPause();
  // The pause after a flash page: window messages are processed, then the
  // rest of kDlPagePause is slept; the pause is never longer than that unless
  // a message's handling takes longer.
  void PagePause();

  // The other readers listed when the run started, while each has stayed
  // listed under its name (the same reader object) in every refresh since.
  // None of them is ever taken as the returning reader: one that never left
  // cannot be the target coming back, even with the same serial number.
  // NoteDepartures runs after each refresh of the waits.
  void NoteDepartures();
  bool StayedListed(const std::string& name) const;
  std::vector<std::pair<std::string, const TPCSCReader*>> stayed_;

  // Advances a floating progress position and reports it rounded to the
  // nearest integer (ties to even), never beyond last.
  void Advance(double& position, double step, double last);
};

}  // namespace rf
