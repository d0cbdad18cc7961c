#include "SimReader.h"

#include <ifdhandler.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "SimReaderDetail.h"

namespace rig {

using detail::StatusBytes;
using nlohmann::json;

namespace {

bool IsEscapeCode(uint32_t code) {
  return code == kCtlEscapeWindows || code == kCtlEscapeNative || code == kCtlEscapeLinuxCcid;
}

bool IsDriverVersionCode(uint32_t code) {
  return code == kCtlDriverVersionWindows || code == kCtlDriverVersionNative;
}

// Deterministic noise for garbled replies: every byte changes.
void Garble(uint8_t* data, size_t size) {
  uint32_t x = 0x2545F491u;
  for (size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    data[i] ^= static_cast<uint8_t>(x | 1);
  }
}

}  // namespace

std::unique_ptr<SimReader> SimReader::FromJson(const json& config, std::string* error) {
  try {
    DeviceConfig parsed;
    if (!ParseDeviceConfig(config, &parsed, error)) return nullptr;
    return std::make_unique<SimReader>(std::move(parsed));
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return nullptr;
  }
}

SimReader::SimReader(DeviceConfig config)
    : cfg_(std::move(config)),
      mode_(cfg_.startMode),
      lastPresent_(cfg_.startMode),
      firmwareValid_(cfg_.startMode == Mode::Normal),
      firmwareMajor_(cfg_.firmwareMajor),
      firmwareMinor_(cfg_.firmwareMinor),
      cardPresent_(cfg_.cardPresent),
      escapeEnabled_(cfg_.escapeEnabled),
      boot_(cfg_.key, PageCountFor(cfg_.bootMajor, cfg_.bootMinor)),
      faults_(cfg_.faults) {
  for (const Bytes& record : cfg_.eeprom) {
    auto same = std::find_if(eeprom_.begin(), eeprom_.end(),
                             [&](const Bytes& r) { return std::equal(r.begin(), r.begin() + 6, record.begin()); });
    if (same != eeprom_.end()) *same = record;
    else eeprom_.push_back(record);
  }
}

SimReader::~SimReader() {
  std::unique_lock<std::mutex> lock(mu_);
  closing_ = true;
  wake_.notify_all();
  wake_.wait(lock, [this] { return inFlight_ == 0; });
}

const std::string& SimReader::Id() const { return cfg_.id; }

Mode SimReader::CurrentMode() const {
  std::lock_guard<std::mutex> lock(mu_);
  return mode_;
}

UsbIdentity SimReader::Identity() const {
  std::lock_guard<std::mutex> lock(mu_);
  return IdentityLocked(mode_ == Mode::Gone ? lastPresent_ : mode_);
}

UsbIdentity SimReader::IdentityIn(Mode mode) const {
  std::lock_guard<std::mutex> lock(mu_);
  return IdentityLocked(mode);
}

Mode SimReader::BootMode() const {
  std::lock_guard<std::mutex> lock(mu_);
  return firmwareValid_ ? Mode::Normal : Mode::Dfu;
}

UsbIdentity SimReader::IdentityLocked(Mode mode) const {
  const bool dfu = mode == Mode::Dfu;
  const UsbFace& face = dfu ? cfg_.dfu : cfg_.normal;
  UsbIdentity id;
  id.vid = face.vid;
  id.pid = face.pid;
  if (face.bcdDevice >= 0) id.bcdDevice = static_cast<uint16_t>(face.bcdDevice);
  else if (dfu) id.bcdDevice = static_cast<uint16_t>(cfg_.bootMajor << 8 | cfg_.bootMinor);
  else id.bcdDevice = static_cast<uint16_t>(firmwareMajor_ << 8 | firmwareMinor_);
  id.serial = face.serial;
  id.interfaceName = face.interfaceName;
  id.product = face.product;
  return id;
}

// --- power and APDUs ---------------------------------------------------------

long SimReader::PowerUp(Bytes* atr) {
  std::unique_lock<std::mutex> lock(mu_);
  atr->clear();
  Answer answer;
  std::string fault;
  if (mode_ == Mode::Gone) {
    answer.rv = IFD_NO_SUCH_DEVICE;
  } else if (mode_ == Mode::Normal && !cardPresent_) {
    answer.rv = IFD_ERROR_POWER_ACTION;
  } else if (!RunPreFault(lock, Step::PowerUp, -1, &answer, &fault)) {
    // The boot loader presents itself as a card so that a shared connection works.
    answer.data = mode_ == Mode::Dfu ? MakeAtr("DLA7 BL") : cfg_.cardAtr;
    ApplyPostFault(Step::PowerUp, -1, false, &answer, &fault);
    powered_ = true;
  }
  if (answer.rv == IFD_SUCCESS) *atr = answer.data;
  Log("powerUp", 0, {}, answer, false, fault);
  return answer.rv;
}

long SimReader::PowerDown() {
  std::lock_guard<std::mutex> lock(mu_);
  Answer answer;
  if (mode_ == Mode::Gone) answer.rv = IFD_NO_SUCH_DEVICE;
  powered_ = false;
  Log("powerDown", 0, {}, answer, false, "");
  return answer.rv;
}

long SimReader::Transmit(const Bytes& apdu, Bytes* reply) {
  std::unique_lock<std::mutex> lock(mu_);
  reply->clear();
  Answer answer;
  std::string fault;
  if (mode_ == Mode::Gone) {
    answer.rv = IFD_NO_SUCH_DEVICE;
  } else if (!powered_) {
    answer.rv = IFD_COMMUNICATION_ERROR;
  } else if (mode_ == Mode::Normal) {
    // The card in the reader knows nothing of the boot loader's class.
    answer.data = StatusBytes(kSwClaNotSupported);
  } else {
    int n = -1;
    const Step step = ApduStep(apdu, &n);
    if (!RunPreFault(lock, step, n, &answer, &fault)) {
      answer = BootApdu(apdu, step);
      ApplyPostFault(step, n, true, &answer, &fault);
    }
  }
  if (answer.rv == IFD_SUCCESS) *reply = answer.data;
  Log("apdu", 0, apdu, answer, true, fault);
  return answer.rv;
}

Step SimReader::ApduStep(const Bytes& apdu, int* n) const {
  *n = -1;
  if (apdu.size() < 2 || apdu[0] != 0xE0) return Step::Any;
  switch (apdu[1]) {
    case 0xFE: return Step::BootVersion;
    case 0xF0: return Step::Start;
    case 0xF1:
      if (apdu.size() >= 4) *n = (apdu[2] << 8 | apdu[3]) / kPageSize;
      return Step::Page;
    case 0xFC: return Step::Auth;
    case 0xFF: return Step::Finish;
    default: return Step::Any;
  }
}

// --- control codes -----------------------------------------------------------

long SimReader::Control(uint32_t code, const Bytes& in, size_t outCapacity, Bytes* out) {
  std::unique_lock<std::mutex> lock(mu_);
  out->clear();
  Answer answer;
  std::string fault;
  const char* type = "control";
  if (IsEscapeCode(code)) type = "escape";

  if (mode_ == Mode::Gone) {
    answer.rv = IFD_NO_SUCH_DEVICE;
  } else if (IsEscapeCode(code)) {
    if (cfg_.driver == Driver::MsCcid && !escapeEnabled_) {
      answer.rv = IFD_ERROR_NOT_SUPPORTED;  // the class driver refuses before the device sees it
    } else if (cfg_.driver == Driver::LinuxCcid && (driverOptions_ & kDriverOptionEscape) == 0) {
      // The Linux CCID driver: "ifd exchange (Escape command) not allowed"
      // unless its Info.plist allows it; pcscd answers SCARD_E_NOT_TRANSACTED.
      answer.rv = IFD_COMMUNICATION_ERROR;
    } else if (mode_ == Mode::Dfu) {
      answer.rv = IFD_COMMUNICATION_ERROR;  // the boot loader's slot does not take escapes
    } else {
      const Step step = EscapeStep(in);
      const int n = step == Step::Eeprom ? eepromIndex_++ : -1;
      if (!RunPreFault(lock, step, n, &answer, &fault)) {
        answer = Escape(in, step);
        ApplyPostFault(step, n, false, &answer, &fault);
      }
    }
  } else if (IsDriverVersionCode(code)) {
    if (cfg_.driver != Driver::Vendor) {
      answer.rv = IFD_ERROR_NOT_SUPPORTED;
    } else if (!RunPreFault(lock, Step::DriverVersion, -1, &answer, &fault)) {
      answer = DriverVersionReply();
      ApplyPostFault(Step::DriverVersion, -1, false, &answer, &fault);
    }
  } else if (code == kCtlGetDescriptor) {
    if (!cfg_.answersDescriptor) {
      answer.rv = IFD_ERROR_NOT_SUPPORTED;
    } else if (!RunPreFault(lock, Step::Descriptor, -1, &answer, &fault)) {
      answer = DescriptorReply(in, outCapacity);
      ApplyPostFault(Step::Descriptor, -1, false, &answer, &fault);
    }
  } else {
    answer.rv = IFD_ERROR_NOT_SUPPORTED;
  }

  if (answer.rv == IFD_SUCCESS && answer.data.size() > outCapacity) {
    answer.rv = IFD_ERROR_INSUFFICIENT_BUFFER;
    answer.data.clear();
  }
  if (answer.rv == IFD_SUCCESS) *out = answer.data;
  Log(type, code, in, answer, false, fault);
  return answer.rv;
}

Step SimReader::EscapeStep(const Bytes& in) const {
  if (in.empty()) return Step::Any;
  switch (in[0]) {
    case 0x12: return Step::DeviceClass;
    case 0xFF: return Step::UpdateKind;
    case 0x1E: return Step::VersionQuery;
    case 0xA2: return Step::Eeprom;
    case 0x09: return Step::Detach;
    default: return Step::Any;
  }
}

// --- attributes --------------------------------------------------------------

uint32_t SimReader::IfdVersion() const {
  switch (cfg_.driver) {
    case Driver::Vendor:
      // The maker's driver reports the version of the code running: 0xMMmm0000.
      if (mode_ == Mode::Dfu) return static_cast<uint32_t>(cfg_.bootMajor) << 24 | cfg_.bootMinor << 16;
      return static_cast<uint32_t>(firmwareMajor_) << 24 | firmwareMinor_ << 16;
    case Driver::MsCcid:
      return 0;
    case Driver::LinuxCcid:
      // The Linux CCID driver reports the USB release number in the upper half.
      return static_cast<uint32_t>(IdentityLocked(mode_).bcdDevice) << 16;
  }
  return 0;
}

long SimReader::GetCapability(uint32_t tag, Bytes* value) {
  std::lock_guard<std::mutex> lock(mu_);
  value->clear();
  auto text = [](const std::string& s, Answer* a) {
    if (s.empty()) {
      a->rv = IFD_ERROR_TAG;
      return;
    }
    a->data.assign(s.begin(), s.end());
    a->data.push_back(0);  // with its terminator, as the CCID drivers return texts
  };
  Answer answer;
  const bool known = tag == kAttrVendorName || tag == kAttrVendorIfdVersion || tag == kAttrVendorIfdSerialNo ||
                     tag == kAttrDeviceFriendlyNameA;
  if (!known) return IFD_ERROR_TAG;
  const UsbFace& face = mode_ == Mode::Dfu ? cfg_.dfu : cfg_.normal;
  if (mode_ == Mode::Gone) {
    answer.rv = IFD_NO_SUCH_DEVICE;
  } else if (tag == kAttrVendorName) {
    text(cfg_.vendorName, &answer);
  } else if (tag == kAttrVendorIfdVersion) {
    const uint32_t v = IfdVersion();
    answer.data = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                   static_cast<uint8_t>(v >> 24)};
  } else if (tag == kAttrVendorIfdSerialNo) {
    text(face.serial, &answer);
  } else {
    // Without a friendly name of its own the driver leaves the answer to
    // pcscd, which gives the reader name.
    text(face.friendlyName, &answer);
  }
  if (answer.rv == IFD_SUCCESS) *value = answer.data;
  Log("attribute", tag, {}, answer, false, "");
  return answer.rv;
}

bool SimReader::IconPresent() const {
  std::lock_guard<std::mutex> lock(mu_);
  if (mode_ == Mode::Dfu) return true;
  return mode_ == Mode::Normal && cardPresent_;
}

// --- faults ------------------------------------------------------------------

Fault* SimReader::FindFault(Step step, int n, bool before) {
  if (step == Step::Any) return nullptr;
  for (Fault& f : faults_) {
    if (f.Spent() || f.at != step || (f.n >= 0 && f.n != n)) continue;
    const bool pre = f.kind == FaultKind::Unplug || f.kind == FaultKind::Stall || f.kind == FaultKind::Status ||
                     f.kind == FaultKind::Error || f.kind == FaultKind::NoVersionQuery;
    const bool post = f.kind == FaultKind::Short || f.kind == FaultKind::Garbage || f.kind == FaultKind::Reply;
    if ((before && pre) || (!before && post)) return &f;
  }
  return nullptr;
}

bool SimReader::RunPreFault(std::unique_lock<std::mutex>& lock, Step step, int n, Answer* answer,
                            std::string* faultName) {
  Fault* f = FindFault(step, n, true);
  if (!f) return false;
  ++f->fired;
  *faultName = FaultKindName(f->kind);
  switch (f->kind) {
    case FaultKind::Unplug:
      // The device drops off the bus in the middle of the command; the driver
      // sees the device gone.
      answer->rv = IFD_NO_SUCH_DEVICE;
      Leave();
      transition_ = {true, f->back ? (f->ms >= 0 ? f->ms : cfg_.reenumDelayMs) : 0,
                     f->back ? (firmwareValid_ ? Mode::Normal : Mode::Dfu) : Mode::Gone};
      return true;
    case FaultKind::Stall: {
      // No answer for `ms`; then the driver gives up as on a USB read time-out
      // (IFD_COMMUNICATION_ERROR), or with "answer" the command completes late.
      // The lock is released meanwhile so the rig can read the state.
      const int ms = f->ms;
      const bool late = f->answer;
      const uint64_t epoch = epoch_;
      ++inFlight_;
      wake_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return closing_ || epoch_ != epoch; });
      --inFlight_;
      wake_.notify_all();
      if (closing_ || epoch_ != epoch) {
        answer->rv = IFD_NO_SUCH_DEVICE;
        return true;
      }
      if (late) return false;
      answer->rv = IFD_COMMUNICATION_ERROR;
      return true;
    }
    case FaultKind::Status:
    case FaultKind::NoVersionQuery:
      if (step == Step::PowerUp) {
        answer->rv = IFD_ERROR_POWER_ACTION;
      } else {
        answer->data = StatusBytes(f->kind == FaultKind::NoVersionQuery ? static_cast<uint16_t>(kSwInsNotSupported) : f->sw);
      }
      return true;
    case FaultKind::Error:
      answer->rv = f->code;
      return true;
    default:
      break;
  }
  return false;
}

void SimReader::ApplyPostFault(Step step, int n, bool apdu, Answer* answer, std::string* faultName) {
  if (answer->rv != IFD_SUCCESS) return;
  Fault* f = FindFault(step, n, false);
  if (!f) return;
  ++f->fired;
  *faultName = FaultKindName(f->kind);
  // For APDUs the status word stays; the data in front of it is what changes.
  const size_t body = apdu && answer->data.size() >= 2 ? answer->data.size() - 2 : answer->data.size();
  switch (f->kind) {
    case FaultKind::Short: {
      size_t keep = f->len >= 0 ? std::min(static_cast<size_t>(f->len), body) : (body > 0 ? body - 1 : 0);
      answer->data.erase(answer->data.begin() + static_cast<long>(keep), answer->data.begin() + static_cast<long>(body));
      break;
    }
    case FaultKind::Garbage:
      Garble(answer->data.data(), body);
      break;
    case FaultKind::Reply:
      answer->data = f->reply;
      break;
    default:
      break;
  }
}

// --- bus presence ------------------------------------------------------------

void SimReader::RequestTransition(Step step, int delayMs, Mode next) {
  for (Fault& f : faults_) {
    if (f.Spent() || (f.kind != FaultKind::NeverBack && f.kind != FaultKind::Delay)) continue;
    if (f.at != Step::Any && f.at != step) continue;
    ++f.fired;
    if (f.kind == FaultKind::NeverBack) {
      delayMs = 0;
      next = Mode::Gone;
    } else {
      delayMs = f.ms;
    }
    break;
  }
  Leave();
  transition_ = {true, delayMs, next};
}

void SimReader::Leave() {
  if (mode_ != Mode::Gone) lastPresent_ = mode_;
  mode_ = Mode::Gone;
  powered_ = false;
  boot_.PowerCycle();
  ++epoch_;
  wake_.notify_all();
}

Transition SimReader::TakeTransition() {
  std::lock_guard<std::mutex> lock(mu_);
  Transition t = transition_;
  transition_ = Transition{};
  return t;
}

void SimReader::Arrived(Mode mode) {
  std::lock_guard<std::mutex> lock(mu_);
  if (mode == Mode::Gone) return;
  mode_ = mode;
  lastPresent_ = mode;
  powered_ = false;
  boot_.PowerCycle();
  eepromIndex_ = 0;
  transition_ = Transition{};
  ++arrivals_;
  ++epoch_;
  wake_.notify_all();
  Log("arrived", 0, {}, Answer{}, false, "");
}

void SimReader::Unplugged() {
  std::lock_guard<std::mutex> lock(mu_);
  Leave();
  transition_ = Transition{};
  Log("unplugged", 0, {}, Answer{}, false, "");
}

bool SimReader::ConsumeConnectRefusal() {
  std::lock_guard<std::mutex> lock(mu_);
  for (Fault& f : faults_) {
    if (f.kind != FaultKind::RefuseConnect || f.Spent()) continue;
    ++f.fired;
    ++connectRefusals_;
    Answer answer;
    answer.rv = IFD_COMMUNICATION_ERROR;
    Log("connect", 0, {}, answer, false, "refuseConnect");
    return true;
  }
  return false;
}

// --- test control -------------------------------------------------------------

bool SimReader::SetFaults(const json& faults, std::string* error) {
  std::vector<Fault> parsed;
  if (!ParseFaults(faults, &parsed, error)) return false;
  std::lock_guard<std::mutex> lock(mu_);
  faults_ = std::move(parsed);
  return true;
}

void SimReader::SetCardPresent(bool present) {
  std::lock_guard<std::mutex> lock(mu_);
  cardPresent_ = present;
  if (!present && mode_ == Mode::Normal) powered_ = false;
}

void SimReader::SetEscapeEnabled(bool enabled) {
  std::lock_guard<std::mutex> lock(mu_);
  escapeEnabled_ = enabled;
}

void SimReader::SetDriverOptions(uint32_t options) {
  std::lock_guard<std::mutex> lock(mu_);
  driverOptions_ = options;
}

}  // namespace rig
