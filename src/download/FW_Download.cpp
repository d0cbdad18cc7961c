#include "download/FW_Download.h"

#include <algorithm>
#include <cmath>

#include "base/FW_Format.h"
#include "base/FW_Log.h"
#include "platform/Clock.h"

namespace rf {
namespace {

bool Contains(const std::vector<std::string>& names, const std::string& name) {
  for (const auto& n : names)
    if (n == name) return true;
  return false;
}

// Whether a reader found while waiting for the returning reader may be the
// target: one that reports another serial number than the target had at the
// start is another device (plugged in meanwhile), and the EEPROM records must
// never go to it. An unknown serial number on either side proves nothing.
bool MayBeTarget(const TPCSCReader& reader, const std::string& targetSerial) {
  return targetSerial.empty() || reader.SerialNumber.empty() || reader.SerialNumber == targetSerial;
}

// Whether a failed detach was refused by the reader or its driver with an
// answer, so that the device provably stayed in normal mode. Any other status
// (the device gone, a time-out, a communication error) may mean that the
// detach took effect and only its answer was lost.
bool RefusedWithAnswer(uint32_t status) {
  // The driver does not pass the escape on (in either numbering).
  if (status == kScardUnsupportedFeature || status == kPcscUnsupportedFeature) return true;
  switch (status) {
    case kScardInvalidParameter:
    case 0x80100008:  // SCARD_E_INSUFFICIENT_BUFFER
    case 1:           // ERROR_INVALID_FUNCTION: Windows' class driver refuses escapes
    case 50:          // ERROR_NOT_SUPPORTED
    case 87:          // ERROR_INVALID_PARAMETER
      return true;
    default:
      return false;
  }
}

std::string Status8(uint32_t status) { return IntToHex(status, 8); }
std::string Sw4(uint16_t sw) { return IntToHex(sw, 4); }

// The detach escape: 0x09 followed by the boot loader's engage text.
TBytes DetachCommand() {
  static const char kEngage[] = "\x09KMX9_LDR_ENGAGE";
  return TBytes(kEngage, kEngage + sizeof(kEngage) - 1);
}

// Reports the critical span's end on every way out of a run that began it.
class TCriticalSpan {
public:
  explicit TCriticalSpan(const std::function<void(bool)>& hook) : hook_(hook) {}
  ~TCriticalSpan() {
    if (inside_ && hook_) hook_(false);
  }
  TCriticalSpan(const TCriticalSpan&) = delete;
  TCriticalSpan& operator=(const TCriticalSpan&) = delete;
  void Begin() {
    if (inside_) return;
    inside_ = true;
    if (hook_) hook_(true);
  }
  void End() {
    if (!inside_) return;
    inside_ = false;
    if (hook_) hook_(false);
  }

private:
  const std::function<void(bool)>& hook_;
  bool inside_ = false;
};

}  // namespace

TDownload::TDownload(TPCSC* readerList, TPCSCReader* reader, const TFirmware* firmware)
    : ReaderList(readerList), Reader(reader), Firmware(firmware) {}

void TDownload::SetProgress(int value) {
  if (value < 0) value = 0;
  if (value > 100) value = 100;
  if (value == Progress) return;
  Progress = value;
  if (OnProgress) OnProgress(value);
}

void TDownload::Advance(double& position, double step, double last) {
  position += step;
  if (position > last) position = last;
  // nearbyint rounds to nearest with ties to even in the default rounding mode.
  SetProgress(static_cast<int>(std::nearbyint(position)));
}

bool TDownload::ExecuteFor(TPCSCReader* reader, int32_t& code) {
  Reader = reader;
  return Execute(code);
}

bool TDownload::Execute(int32_t& code) {
  code = kDlMissingArgument;
  if (!ReaderList || !Reader || !Firmware) return false;
  code = kDlNotUpdateContainer;
  if (Firmware->Kind != kFwKindUpdate) return false;

  ReaderName = Reader->Name;
  // A device that starts in DFU mode reports its boot loader's serial number,
  // which need not be the reader's: the returning reader is then not matched
  // by serial number.
  ReaderSerial = Reader->IsDfu ? std::string() : Reader->SerialNumber;
  ReadersAtStart = static_cast<int32_t>(ReaderList->Readers().Count());

  std::vector<std::string> dfuBefore;
  std::vector<std::string> othersBefore;
  stayed_.clear();
  for (const auto& item : ReaderList->Readers()) {
    if (!Reader->IsDfu && item.Reader->IsDfu) dfuBefore.push_back(item.Name);
    if (item.Name != ReaderName) {
      othersBefore.push_back(item.Name);
      stayed_.emplace_back(item.Name, item.Reader.get());
    }
  }

  TCriticalSpan span(OnCriticalSpan);
  span.Begin();
  if (Reader->IsDfu) {
    MayHaveLeftNormalMode = true;
    Log("Device is already in DFU mode");
  } else {
    if (!SwitchToDfu(0, 5, code)) return false;
    std::string dfuName;
    if (!WaitForDfuDevice(dfuBefore, dfuName, code)) {
      // The wait's refreshes may have freed the reader object: keep only
      // the one the list now holds under the target's name, if any.
      Reader = ReaderList->FindReader(ReaderName);
      return false;
    }
    WaitMs(kDlDfuSettle);
    Reader = ReaderList->FindReader(dfuName);
    if (!Reader) {
      // The device left again during the settle pause.
      code = kDlDeviceNotFound;
      return false;
    }
  }

  if (Reader->IsDfu) {
    for (int attempt = 0; attempt < kDlBootloaderAttempts; ++attempt) {
      if (Reader->FirmwareMajor != 0) {
        code = kDlSuccess;
        break;
      }
      Log("Bootloader = V" + DecimalVersionText(Reader->FirmwareMajor, Reader->FirmwareMinor));
      const std::string dfuName = Reader->Name;
      WaitMs(kDlBootloaderRequery);
      // Looked up again, as after the settle pause: whatever ran during the
      // pause may have refreshed the list and freed the object.
      Reader = ReaderList->FindReader(dfuName);
      if (!Reader) {
        code = kDlDeviceNotFound;
        return false;
      }
      Reader->QueryInfo();
    }
    const std::string bootLoader = DecimalVersionText(Reader->FirmwareMajor, Reader->FirmwareMinor);
    Log("Bootloader = V" + bootLoader);
    if (OnBootLoader) OnBootLoader(bootLoader);
    if (Reader->DfuState != 2) {
      code = kDlBootloaderNotSupported;
      return false;
    }
  }

  PageCount = (Reader->FirmwareMajor == 1 && Reader->FirmwareMinor <= 2) ? 224 : 448;

  if (!UpdateFlash(15, 80, code)) return false;

  const std::string flashedName = Reader->Name;
  std::string returnedName;
  if (!WaitForCardReader(othersBefore, returnedName, code)) {
    // As above: the device in DFU mode has most likely left the list.
    Reader = ReaderList->FindReader(flashedName);
    return false;
  }
  Reader = ReaderList->FindReader(returnedName);
  if (!Reader) {
    code = kDlDeviceNotFound;
    return false;
  }

  const bool recorded = UpdateEeprom(90, 100, code);
  span.End();
  if (!recorded) return false;

  code = kDlSuccess;
  return true;
}

bool TDownload::SwitchToDfu(int from, int to, int32_t& code) {
  code = kDlDetachFailed;
  SetProgress(from);
  Log("Switching device to DFU mode");
  if (Reader->Connect(kScardShareDirect) != kScardSuccess) {
    code = kDlConnectFailed;
    Log("ScardConnect(SCARD_SHARE_DIRECT) failed");
    return false;
  }
  Log("Device connected");
  SetProgress(from + (to - from) / 2);

  TBytes reply;
  uint32_t status = Reader->Control(kCcidEscapeFunction, DetachCommand(), reply);
  bool refused = status != kScardSuccess && RefusedWithAnswer(status);
  bool ok = status == kScardSuccess;
  if (!ok) {
    status = Reader->Control(kCcidEscapeFunction, TBytes{0x09}, reply);
    ok = status == kScardSuccess;
    refused = refused && !ok && RefusedWithAnswer(status);
  }
  if (!refused) MayHaveLeftNormalMode = true;
  if (ok) {
    SetProgress(to);
    code = kDlSuccess;
  } else {
    code = kDlDetachFailed;
    Log("ScardControl(READER_DFU_DETACH) failed");
  }
  Reader->Disconnect(kScardUnpowerCard);
  return ok;
}

bool TDownload::WaitForDfuDevice(const std::vector<std::string>& dfuBefore, std::string& name, int32_t& code) {
  name.clear();
  code = kDlDeviceNotFound;
  Log("Waiting for DFU device");
  Log("Present devices: " + std::to_string(ReadersAtStart));
  Log("Present DFU devices: " + std::to_string(dfuBefore.size()));

  const uint32_t start = TickMs();
  while (static_cast<uint32_t>(TickMs() - start) < kDlDfuWaitTimeout) {
    ReaderList->Refresh(false);
    NoteDepartures();
    const TReaderList& readers = ReaderList->Readers();
    if (readers.Count() == 0) {
      Log("no device present");
    } else {
      int position = 0;
      for (const auto& item : readers)
        Log("  " + std::to_string(++position) + ": " + item.Name + (item.Reader->IsDfu ? " - DFU" : " - NOM"));
      Log("");
    }

    if (ReadersAtStart == 1 && readers.Count() == 1 && readers.Reader(0)->IsDfu) {
      name = readers.Name(0);
      Log("DFU device found (1)");
    } else if (ReadersAtStart > 1 && dfuBefore.empty()) {
      for (const auto& item : readers)
        if (item.Reader->IsDfu) {
          name = item.Name;
          Log("DFU device found (2)");
          break;
        }
    } else if (ReadersAtStart > 1) {
      for (const auto& item : readers)
        if (item.Reader->IsDfu && !Contains(dfuBefore, item.Name)) {
          name = item.Name;
          Log("DFU device found (3)");
          break;
        }
    }
    if (!name.empty()) {
      code = kDlSuccess;
      return true;
    }
    PollPause();
  }
  Log("DFU device not found. Timeout.");
  return false;
}

bool TDownload::WaitForCardReader(const std::vector<std::string>& othersBefore, std::string& name,
                                  int32_t& code) {
  name.clear();
  code = kDlDeviceNotFound;
  Log("Waiting for card reader.");

  const uint32_t start = TickMs();
  while (static_cast<uint32_t>(TickMs() - start) < kDlReaderWaitTimeout) {
    ReaderList->Refresh(true);
    NoteDepartures();
    const TReaderList& readers = ReaderList->Readers();
    std::vector<std::string> newNames;
    for (const auto& item : readers)
      if (!Contains(othersBefore, item.Name)) newNames.push_back(item.Name);

    // Every case skips a reader that is known to be another device: while
    // the target is away, a reader plugged in meanwhile may be the only new
    // one, or the only one, or may even take over the target's name.
    const TPCSCReader* newReader = newNames.size() == 1 ? ReaderList->FindReader(newNames[0]) : nullptr;
    if (ReadersAtStart == 1 && readers.Count() == 1 && !readers.Reader(0)->IsDfu &&
        MayBeTarget(*readers.Reader(0), ReaderSerial)) {
      name = readers.Name(0);
    } else if (newReader && !newReader->IsDfu && MayBeTarget(*newReader, ReaderSerial)) {
      name = newNames[0];
    } else if (ReadersAtStart > 1) {
      // The returning reader by its name or, when its name changed, by its
      // serial number. A target without a serial number is recognised by its
      // name only: an empty serial would match any other reader without one,
      // and the EEPROM records would go to the wrong device.
      for (const auto& item : readers) {
        if (item.Reader->IsDfu || !MayBeTarget(*item.Reader, ReaderSerial)) continue;
        // A twin that never left would receive the target's records.
        if (StayedListed(item.Name)) continue;
        if (item.Name == ReaderName || (!ReaderSerial.empty() && item.Reader->SerialNumber == ReaderSerial)) {
          name = item.Name;
          break;
        }
      }
    }
    if (!name.empty()) {
      Log("Card reader found: " + name);
      code = kDlSuccess;
      return true;
    }
    PollPause();
  }
  Log("Card reader not found. Timeout.");
  return false;
}

void TDownload::PollPause() {
  // Short slices, so that the window stays responsive while the service is asked.
  constexpr uint32_t kSliceMs = 50;
  const uint32_t start = TickMs();
  for (;;) {
    ProcessMessages();
    const uint32_t elapsed = static_cast<uint32_t>(TickMs() - start);
    if (elapsed >= kDlPollInterval) return;
    const uint32_t slice = std::min(kDlPollInterval - elapsed, kSliceMs);
    switch (ReaderList->WaitForListChange(slice)) {
      case TPCSC::TListWait::Changed: return;
      case TPCSC::TListWait::Quiet: break;
      case TPCSC::TListWait::Unavailable: SleepMs(std::min<uint32_t>(slice, 10)); break;
    }
  }
}

void TDownload::PagePause() {
  const uint32_t start = TickMs();
  ProcessMessages();
  const uint32_t elapsed = static_cast<uint32_t>(TickMs() - start);
  if (elapsed < kDlPagePause) SleepMs(kDlPagePause - elapsed);
}

void TDownload::NoteDepartures() {
  std::erase_if(stayed_, [this](const auto& entry) { return ReaderList->FindReader(entry.first) != entry.second; });
}

bool TDownload::StayedListed(const std::string& name) const {
  return std::any_of(stayed_.begin(), stayed_.end(), [&name](const auto& entry) { return entry.first == name; });
}

bool TDownload::UpdateFlash(int first, int last, int32_t& code) {
  SetProgress(first);
  double position = first;
  const double step = static_cast<double>(last - first) / (PageCount + 40);
  Log("Updating Flash");
  // Each page pause must take its 20 ms, not the next timer tick after them.
  const TFineTimer fineTimer;

  if (Reader->Connect(kScardShareShared) != kScardSuccess) {
    Log("ScardConnect(SCARD_SHARE_SHARED) faild");
    code = kDlConnectFailed;
    return false;
  }
  Advance(position, 10 * step, last);
  code = kDlFlashCommandFailed;

  bool ok = false;
  TBytes response;
  uint16_t sw = 0;
  do {
    uint32_t status = Reader->TransmitHex("E0 F0 00 00 00", response, sw);
    if (status != kScardSuccess) {
      Log("SCardTransmit (F0) failed with " + Status8(status));
      break;
    }
    if (sw != 0x9000) {
      Log("SCardTransmit (F0) failed with SW12=" + Sw4(sw));
      break;
    }
    Log("SCardTransmit (F0) succeeded");
    Advance(position, 10 * step, last);

    Log("Total pages: " + std::to_string(PageCount));
    bool pagesOk = true;
    for (int i = 0; i < PageCount; ++i) {
      const TBytes command = ConcatBytes(HexToBytes("E0 F1 " + IntToHex(static_cast<uint32_t>(i) * 128, 4) + "80"),
                                         CopyBytes(i * 128, 128, Firmware->Data));
      status = Reader->Transmit(command, response, sw);
      const std::string page = "Page " + std::to_string(i);
      if (status != kScardSuccess) {
        Log(page + ": SCardTransmit (F1) failed with " + Status8(status));
        pagesOk = false;
        break;
      }
      if (sw != 0x9000) {
        Log(page + ": SCardTransmit (F1) failed with SW12=" + Sw4(sw));
        pagesOk = false;
        break;
      }
      Log(page + ": OK");
      Advance(position, step, last);
      PagePause();
    }
    if (!pagesOk) break;

    const TBytes second = PageCount == 448 ? Firmware->Cmac2 : FilledBytes(16, 0);
    status = Reader->Transmit(ConcatBytes(ConcatBytes(HexToBytes("E0 FC 00 00 20"), Firmware->Cmac1), second),
                              response, sw);
    if (status != kScardSuccess) {
      Log("SCardTransmit (FC) failed with " + Status8(status));
      break;
    }
    if ((sw >> 8) == 0x65) {
      code = kDlAuthenticationRejected;
      Log("CMAC error");
      break;
    }
    Log("SCardTransmit (FC) succeeded");
    Advance(position, 10 * step, last);

    status = Reader->TransmitHex("E0 FF 00 00 00", response, sw);
    if (status != kScardSuccess) {
      Log("SCardTrasmit (FF) failed with " + Status8(status));
      break;
    }
    if (sw != 0x9000) {
      Log("SCardTransmit (FF) failed with SW12=" + Sw4(sw));
      break;
    }
    Log("SCardTransmit (FF) succeeded");
    Advance(position, 10 * step, last);
    Log("Flash successfully updated");
    code = kDlSuccess;
    ok = true;
  } while (false);

  Reader->Disconnect(kScardUnpowerCard);
  return ok;
}

bool TDownload::UpdateEeprom(int first, int last, int32_t& code) {
  SetProgress(first);
  Log("Updating EEPROM");
  const TBytes& block = Firmware->EepromBlock;
  const std::vector<TEepromRecord> records = EepromRecords(block);
  if (records.empty()) {
    code = kDlSuccess;
    return true;
  }
  double position = first;
  const double step = static_cast<double>(last - first) / (records.size() + 1);

  if (Reader->Connect(kScardShareDirect) != kScardSuccess) {
    Log("SCardConnect(SCARD_SHARE_DIRECT) failed");
    SleepMs(kDlEepromRetryPause);
    if (Reader->Connect(kScardShareDirect) != kScardSuccess) {
      Log("SCardConnect(SCARD_SHARE_DIRECT) retry failed");
      code = kDlConnectFailed;
      return false;
    }
  }
  Advance(position, step, last);

  bool ok = true;
  for (const TEepromRecord& record : records) {
    // The record goes whole, header included, behind the write command byte.
    TBytes command(1, 0xA2);
    const TBytes body = CopyBytes(static_cast<int>(record.Offset), static_cast<int>(record.Length), block);
    command.insert(command.end(), body.begin(), body.end());
    TBytes reply;
    const uint32_t status = Reader->Control(kCcidEscapeFunction, command, reply);
    if (status != kScardSuccess) {
      code = kDlEepromWriteFailed;
      Log("SCardControl(READER_CONFIG_WRITE) failed with " + Status8(status));
      ok = false;
      break;
    }
    Advance(position, step, last);
  }
  if (ok) {
    Log("EEPROM successfully updated");
    code = kDlSuccess;
  }
  Reader->Disconnect(kScardUnpowerCard);
  return ok;
}

}  // namespace rf
