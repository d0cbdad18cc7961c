#include "pcsc/FW_SimplePCSC.h"

#include "platform/SignalWait.h"

#include <algorithm>
#include <cstring>

#include "base/FW_Format.h"

namespace rf {

namespace {

// Reply buffers of the reader's transmit and control calls.
constexpr size_t kReplyBufferSize = 264;
// Text attributes are read into a zero-filled buffer of this size.
constexpr size_t kTextAttributeSize = 256;
// The maker's USB vendor id.
constexpr uint16_t kMakerVendorId = 0xF1A9;

// Establishes a context with system scope, else with user scope. The context
// is 0 when both fail; returns the status of the last attempt.
uint32_t EstablishContext(const TPCSCRaw& raw, ScardContext& context) {
  context = 0;
  uint32_t status = raw.SCardEstablishContext(kScardScopeSystem, nullptr, nullptr, &context);
  if (status != kScardSuccess) {
    context = 0;
    status = raw.SCardEstablishContext(kScardScopeUser, nullptr, nullptr, &context);
    if (status != kScardSuccess) context = 0;
  }
  return status;
}

// A listing status telling that the smart-card service went away or restarted.
bool IsServiceGone(uint32_t status) {
  if (status == kWinErrorBrokenPipe || status == kWinErrorInvalidHandle || status == kScardServiceStopped) {
    return true;
  }
  // pcsc-lite: an old context after pcscd restarted, and a zero context.
  return kPcscLiteServiceStatus && (status == kScardNoService || status == kScardInvalidHandle);
}

bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// Drops blanks and control characters at both ends.
std::string Trim(const std::string& text) {
  auto isSpace = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  size_t first = 0;
  size_t last = text.size();
  while (first < last && isSpace(text[first])) ++first;
  while (last > first && isSpace(text[last - 1])) --last;
  return text.substr(first, last - first);
}

std::string LowerCase(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

uint16_t LittleEndian16(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8)); }

// Friendly names that start with a vendor's name: the prefix is cut off the
// display name and the vendor name set.
struct VendorPrefix {
  const char* prefix;
  const char* vendorName;
};
constexpr VendorPrefix kVendorPrefixes[] = {
    {"KLV Microsystems Inc.", "KLV Microsystems"},
    {"TESSOR", "Tessor"},
    {"Corvanex", "Corvanex"},
};

// Product ids by the model text in the reader name; the first match counts.
struct ModelProductId {
  const char* model;
  uint16_t productId;
};
constexpr ModelProductId kModelProductIds[] = {
    {"VELDA 310 R", 0x3B10}, {"VELDA 310 F", 0x3A10}, {"VELDA 330 F", 0x3A11}, {"VELDA 330 R", 0x3B11},
    {"VELDA 331 R", 0x3B12}, {"VELDA 510 F", 0x3A20}, {"VELDA 511 F", 0x3A21}, {"VELDA 290 F", 0x3A50},
};

// Readers whose driver is never asked for the USB device descriptor.
constexpr const char* kNoDescriptorQuery[] = {"KPx00", "KP500", "MR70"};

}  // namespace

// --- TPCSCReader ---------------------------------------------------------------

TPCSCReader::TPCSCReader(const std::string& name, TPCSCRaw& raw)
    : Name(name), IsDfu(Contains(name, "DLA7 ") && Contains(name, "DFU ")), DisplayName(name), raw_(raw) {
  EstablishContext(raw_, context_);
}

TPCSCReader::~TPCSCReader() {
  if (Connected()) raw_.SCardDisconnect(static_cast<ScardHandle>(cardHandle_), kScardLeaveCard);
  if (context_ != 0) raw_.SCardReleaseContext(context_);
}

uint32_t TPCSCReader::Connect(uint32_t shareMode) {
  if (Connected()) return kScardSuccess;
  const bool direct = shareMode == kScardShareDirect;
  const PcscDword preferred = direct ? 0 : (kScardProtocolT0 | kScardProtocolT1);
  ScardHandle handle = 0;
  PcscDword protocol = 0;
  const uint32_t status = raw_.SCardConnect(context_, Name.c_str(), shareMode, preferred, &handle, &protocol);
  if (status != kScardSuccess) {
    cardHandle_ = -1;
    return status;
  }
  cardHandle_ = static_cast<intptr_t>(handle);
  directMode_ = direct;
  if (protocol == kScardProtocolT0) {
    activeProtocol_ = 1;
  } else if (protocol == kScardProtocolT1) {
    activeProtocol_ = 2;
  } else if (protocol == kScardProtocolRaw || direct) {
    activeProtocol_ = 4;
  } else {
    activeProtocol_ = 0;
  }
  return kScardSuccess;
}

uint32_t TPCSCReader::Disconnect(uint32_t disposition) {
  if (!Connected()) return kScardSuccess;
  const uint32_t status = raw_.SCardDisconnect(static_cast<ScardHandle>(cardHandle_), disposition);
  activeProtocol_ = 0;
  cardHandle_ = -1;
  return status;
}

uint32_t TPCSCReader::Transmit(const TBytes& command, TBytes& response, uint16_t& statusWord) {
  statusWord = 0;
  response.clear();
  ScardIoRequest header{};
  if (activeProtocol_ == 1) {
    header = {kScardProtocolT0, sizeof(ScardIoRequest)};
  } else if (activeProtocol_ == 2) {
    header = {kScardProtocolT1, sizeof(ScardIoRequest)};
  } else {
    return kScardInvalidParameter;
  }
  uint8_t buffer[kReplyBufferSize];
  PcscDword received = sizeof(buffer);
  const uint32_t status = raw_.SCardTransmit(static_cast<ScardHandle>(cardHandle_), &header, command.data(),
                                             static_cast<PcscDword>(command.size()), nullptr, buffer, &received);
  if (status != kScardSuccess) return status;
  const size_t n = std::min<size_t>(received, sizeof(buffer));
  if (n >= 2) {
    statusWord = static_cast<uint16_t>(buffer[n - 2] * 256 + buffer[n - 1]);
    response.assign(buffer, buffer + n - 2);
  }
  return kScardSuccess;
}

uint32_t TPCSCReader::TransmitHex(const std::string& command, TBytes& response, uint16_t& statusWord) {
  return Transmit(HexToBytes(command), response, statusWord);
}

uint32_t TPCSCReader::ControlRaw(uint32_t function, const void* input, uint32_t inputLength, void* output,
                                 uint32_t* length) {
  PcscDword returned = *length;
  const uint32_t status = raw_.SCardControl(static_cast<ScardHandle>(cardHandle_), ScardCtlCode(function), input,
                                            inputLength, output, *length, &returned);
  *length = static_cast<uint32_t>(returned);
  return status;
}

uint32_t TPCSCReader::Control(uint32_t function, const TBytes& command, TBytes& response) {
  response.clear();
  uint8_t buffer[kReplyBufferSize];
  PcscDword returned = 0;
  const uint32_t status =
      raw_.SCardControl(static_cast<ScardHandle>(cardHandle_), ScardCtlCode(function), command.data(),
                        static_cast<PcscDword>(command.size()), buffer, sizeof(buffer), &returned);
  if (status == kScardSuccess) response.assign(buffer, buffer + std::min<size_t>(returned, sizeof(buffer)));
  return status;
}

uint32_t TPCSCReader::ControlHex(uint32_t function, const std::string& command, TBytes& response) {
  return Control(function, HexToBytes(command), response);
}

bool TPCSCReader::GetAttribDword(uint32_t attrId, uint32_t& value) {
  value = 0;
  if (!Connected()) return false;
  // The 32-bit attribute is a DWORD of the platform: 4 bytes on Windows, an
  // unsigned long (8 bytes on x86_64) in pcsc-lite's drivers. Either way its
  // value is in the low four bytes, least significant first.
  uint8_t buffer[sizeof(PcscDword)] = {};
  PcscDword length = sizeof(buffer);
  if (raw_.SCardGetAttrib(static_cast<ScardHandle>(cardHandle_), attrId, buffer, &length) != kScardSuccess) {
    return false;
  }
  const size_t n = std::min<size_t>({length, sizeof(buffer), 4});
  for (size_t i = 0; i < n; ++i) value |= static_cast<uint32_t>(buffer[i]) << (8 * i);
  return true;
}

bool TPCSCReader::GetAttribString(uint32_t attrId, std::string& text) {
  text.clear();
  if (!Connected()) return false;
  uint8_t buffer[kTextAttributeSize] = {};
  PcscDword length = sizeof(buffer);
  if (raw_.SCardGetAttrib(static_cast<ScardHandle>(cardHandle_), attrId, buffer, &length) != kScardSuccess) {
    return false;
  }
  const uint8_t* end = std::find(buffer, buffer + sizeof(buffer), 0);
  text.assign(reinterpret_cast<const char*>(buffer), static_cast<size_t>(end - buffer));
  return true;
}

bool TPCSCReader::IsCardPresent() {
  ScardReaderStateA state{};
  state.szReader = Name.c_str();
  state.dwCurrentState = kScardStateUnaware;
  state.dwEventState = 0;
  if (raw_.SCardGetStatusChange(context_, 1, &state, 1) != kScardSuccess) return false;
  return (state.dwEventState & kScardStateEmpty) == 0;
}

void TPCSCReader::QueryInfo() {
  if (IsDfu) {
    QueryDfu();
  } else {
    QueryNormal();
  }
}

void TPCSCReader::QueryNormal() {
  if (Connect(kScardShareDirect) != kScardSuccess) return;
  // Every step runs whether or not the ones before it could read anything.
  QueryDeviceClass();
  QueryVendorName();
  QueryDisplayName();
  QueryVersionControl();
  QueryIfdVersion();
  QuerySerialNumber();
  QueryUsbIds();
  Disconnect(kScardLeaveCard);
}

void TPCSCReader::QueryDeviceClass() {
  TBytes reply;
  EscapeFailed = ControlHex(kCcidEscapeFunction, "12 01", reply) != kScardSuccess;
  if (EscapeFailed) return;
  if (reply.size() >= 4) {
    ProductId = LittleEndian16(&reply[0]);
    VendorId = LittleEndian16(&reply[2]);
  }
  const std::string classQuery = "FF 70 " + IntToHex(VendorId, 4) + " 01 03";
  EscapeFailed = ControlHex(kCcidEscapeFunction, classQuery, reply) != kScardSuccess;
  if (!EscapeFailed && reply.size() >= 2 && reply[0] == 7) UpdateKind = reply[1] == 0 ? 2 : 1;
}

void TPCSCReader::QueryVendorName() { GetAttribString(kScardAttrVendorName, VendorName); }

void TPCSCReader::QueryDisplayName() {
  GetAttribString(kScardAttrDeviceFriendlyNameA, DisplayName);
  if (DisplayName.empty()) DisplayName = Name;
  for (const VendorPrefix& known : kVendorPrefixes) {
    if (DisplayName.starts_with(known.prefix)) {
      DisplayName = Trim(DisplayName.substr(std::strlen(known.prefix)));
      VendorName = known.vendorName;
      break;
    }
  }
}

void TPCSCReader::QueryVersionControl() {
  uint8_t reply[12] = {};
  uint32_t length = sizeof(reply);
  if (ControlRaw(kVersionFunction, nullptr, 0, reply, &length) != kScardSuccess) return;
  // A short reply: the bytes the driver did not return count as 0.
  if (length < sizeof(reply)) std::fill(reply + length, reply + sizeof(reply), 0);
  DriverMajor = reply[4];
  DriverMinor = reply[5];
  FirmwareMajor = reply[6];
  FirmwareMinor = reply[7];
}

void TPCSCReader::QueryIfdVersion() {
  IfdVersion = 0;
  if (!GetAttribDword(kScardAttrVendorIfdVersion, IfdVersion)) return;
  // A reader reporting a zero vendor version is served by Microsoft's generic CCID driver.
  UsesMsCcid = IfdVersion == 0 && !IsDfu;
  FirmwareMajor = (IfdVersion >> 24) & 0xFF;
  FirmwareMinor = (IfdVersion >> 16) & 0xFF;
  if (UsesMsCcid && !EscapeFailed) QueryEscapeVersion();
}

void TPCSCReader::QueryEscapeVersion() {
  SerialNumber.clear();
  TBytes reply;
  if (ControlHex(kCcidEscapeFunction, "1E", reply) != kScardSuccess) return;
  if (reply.size() < 10) return;
  FirmwareMajor = reply[0];
  FirmwareMinor = reply[1];
  // From byte 10 on: the serial number as 16-bit little-endian characters, of
  // which the low bytes are taken; byte 9 is its length in bytes.
  const size_t n = reply[9] / 2;
  if (reply.size() < 10 + 2 * n) return;
  for (size_t i = 0; i < n; ++i) SerialNumber += static_cast<char>(reply[10 + 2 * i]);
}

void TPCSCReader::QuerySerialNumber() {
  GetAttribString(kScardAttrVendorIfdSerialNo, SerialNumber);
  if (SerialNumber.empty()) QueryEscapeVersion();
}

void TPCSCReader::QueryUsbIds() {
  if (ProductId != 0 && VendorId != 0) return;
  for (const char* model : kNoDescriptorQuery) {
    if (Contains(Name, model)) return;
  }
  // GET_DESCRIPTOR request for the device descriptor; the reply overwrites it.
  uint8_t descriptor[18] = {0x00, 0x00, 0x01, 0x00};
  PcscDword returned = 0;
  const uint32_t status = raw_.SCardControl(static_cast<ScardHandle>(cardHandle_), kDeviceDescriptorControlCode,
                                            descriptor, sizeof(descriptor), descriptor, sizeof(descriptor),
                                            &returned);
  // idVendor and idProduct sit at bytes 8-11; a shorter reply holds no ids.
  if (status == kScardSuccess && returned >= 12) {
    VendorId = LittleEndian16(&descriptor[8]);
    ProductId = LittleEndian16(&descriptor[10]);
    return;
  }
  for (const ModelProductId& row : kModelProductIds) {
    if (Contains(Name, row.model)) {
      ProductId = row.productId;
      break;
    }
  }
  const std::string vendor = LowerCase(VendorName);
  if (Contains(vendor, "corvanex") || Contains(vendor, "klv microsystems")) VendorId = kMakerVendorId;
}

void TPCSCReader::QueryDfu() {
  if (Connect(kScardShareShared) != kScardSuccess) return;
  QueryDisplayName();
  // The USB serial number, where the driver knows one: it tells a device left
  // in DFU mode by an interrupted update of its own (no escape is sent to a
  // boot loader).
  GetAttribString(kScardAttrVendorIfdSerialNo, SerialNumber);
  TBytes response;
  uint16_t statusWord = 0;
  // The boot loader's version query.
  if (TransmitHex("E0 FE 00 00 00", response, statusWord) == kScardSuccess) {
    if (response.size() != 17 || statusWord != 0x9000) {
      UpdateKind = 0;
      DfuState = 1;
    } else {
      VendorId = kMakerVendorId;
      DfuState = 2;
      if (response[0] == 1 && response[3] == 0) {
        UpdateKind = 3;
        FirmwareMajor = response[1];
        FirmwareMinor = response[2];
      } else {
        UpdateKind = 0;
      }
    }
  }
  Disconnect(kScardLeaveCard);
}

// --- TPCSC ----------------------------------------------------------------------

TPCSC::TPCSC() : TPCSC(std::string(kPcscLibraryName)) {}

TPCSC::TPCSC(const std::string& libraryName) { initStatus_ = Init(libraryName); }

TPCSC::~TPCSC() {
  for (TReaderItem& item : readers_.items_) item.Reader.reset();
  readers_.items_.clear();
  if (context_ != 0) {
    raw_.SCardCancel(context_);
    raw_.SCardReleaseContext(context_);
  }
  raw_.Unload();
}

uint32_t TPCSC::Init(const std::string& libraryName) {
  if (!raw_.Load(libraryName)) return kScardInternalError;
  return EstablishContext(raw_, context_);
}

void TPCSC::ListReaders(std::vector<std::string>& names) {
  names.clear();
  PcscDword length = 0;
  const uint32_t status = raw_.SCardListReaders(context_, nullptr, nullptr, &length);
  if (status == kScardSuccess) {
    // A name list this long is no answer a PC/SC service gives.
    constexpr PcscDword kMaxLength = 1 << 20;
    if (length > kMaxLength) return;
    std::vector<char> buffer(2 * static_cast<size_t>(length) + 2, 0);
    PcscDword filled = static_cast<PcscDword>(buffer.size());
    if (raw_.SCardListReaders(context_, nullptr, buffer.data(), &filled) == kScardSuccess) {
      MultiStringToStrings(buffer.data(), std::min<size_t>(filled, buffer.size()), &names);
    }
    return;
  }
  if (IsServiceGone(status)) {
    // The service went away or restarted: the old context is dead. Let the
    // library forget it, then start over with a new one; the readers are
    // listed again on the next call.
    if (context_ != 0) raw_.SCardReleaseContext(context_);
    context_ = 0;
    pnpKnown_ = false;
    EstablishContext(raw_, context_);
  }
}

TPCSC::TListWait TPCSC::RenewContext() {
  // The service stopped (Windows 8 and later stop it when the last reader
  // leaves) or restarted: the old context is dead for good. A new one sees
  // the service's next readers; the caller lists again with it.
  if (context_ != 0) raw_.SCardReleaseContext(context_);
  context_ = 0;
  pnpKnown_ = false;
  return EstablishContext(raw_, context_) == kScardSuccess ? TListWait::Changed : TListWait::Unavailable;
}

TPCSC::TListWait TPCSC::WaitForListChange(uint32_t timeoutMs) {
  if (context_ == 0) {
    // No context: the service was not running when one was last asked for.
    // Windows sets its "started" event when the service starts again (on a
    // reader's arrival); until then a new context may be refused.
    if (EstablishContext(raw_, context_) != kScardSuccess) {
      switch (WaitForSignal(raw_.StartedEvent(), timeoutMs)) {
        case TSignalWait::Set: break;
        case TSignalWait::TimedOut: return TListWait::Quiet;
        case TSignalWait::Failed: return TListWait::Unavailable;
      }
      if (EstablishContext(raw_, context_) != kScardSuccess) return TListWait::Unavailable;
    }
    pnpKnown_ = false;
    return TListWait::Changed;
  }
  ScardReaderStateA state{};
  state.szReader = kPnpNotificationReader;
  if (!pnpKnown_) {
    // Where the list stands now: the first wait compares with it.
    state.dwCurrentState = kScardStateUnaware;
    const uint32_t status = raw_.SCardGetStatusChange(context_, 0, &state, 1);
    if (status == kScardSuccess) {
      pnpState_ = state.dwEventState & ~kScardStateChanged;
    } else if (status == kScardTimeout) {
      pnpState_ = kScardStateUnaware;
    } else {
      return IsServiceGone(status) ? RenewContext() : TListWait::Unavailable;
    }
    pnpKnown_ = true;
  }
  state.dwCurrentState = pnpState_;
  state.dwEventState = 0;
  const uint32_t status = raw_.SCardGetStatusChange(context_, timeoutMs, &state, 1);
  if (status == kScardTimeout) return TListWait::Quiet;
  if (status != kScardSuccess) {
    pnpKnown_ = false;
    return IsServiceGone(status) ? RenewContext() : TListWait::Unavailable;
  }
  if ((state.dwEventState & kScardStateChanged) == 0) return TListWait::Quiet;
  pnpState_ = state.dwEventState & ~kScardStateChanged;
  return TListWait::Changed;
}

bool TPCSC::Refresh(bool withChecks) {
  bool changed = false;
  std::vector<std::string> names;
  ListReaders(names);

  auto& items = readers_.items_;
  for (size_t i = items.size(); i-- > 0;) {
    if (std::find(names.begin(), names.end(), items[i].Name) == names.end()) {
      changed = true;
      items[i].Reader.reset();
      items.erase(items.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }

  for (const std::string& name : names) {
    if (FindReader(name)) continue;
    auto owned = std::make_unique<TPCSCReader>(name, raw_);
    TPCSCReader* reader = owned.get();
    items.push_back({name, std::move(owned)});
    reader->QueryInfo();
    if (withChecks) RunChecks(reader);
    changed = true;
  }
  return changed;
}

// The checks of a reader added by this Refresh. The handlers belong to the
// owner; should one of them remove the reader, it is left alone from then on.
void TPCSC::RunChecks(TPCSCReader* reader) {
  if (!reader->IsDfu && reader->EscapeFailed && OnEscapeUnavailable) {
    const bool escapesEnabled = OnEscapeUnavailable();
    if (!IsListed(reader)) return;
    // Escapes now pass the generic CCID driver: identify the reader again.
    if (escapesEnabled) reader->QueryInfo();
  }
  const uint16_t productId = reader->ProductId;
  if (reader->IsDfu) {
    if (productId != 0 && OnCheckClassDriver && OnCheckClassDriver(productId) && IsListed(reader)) {
      reader->MarkUsesMsCcid();
    }
    return;
  }
  if (reader->FirmwareMajor != 0 || reader->FirmwareMinor != 0 || reader->UpdateKind == 0) return;
  if (productId == 0 || !OnReadRevision) return;
  const std::string serialNumber = reader->SerialNumber;
  uint32_t major = 0;
  uint32_t minor = 0;
  if (OnReadRevision(productId, serialNumber, major, minor) && IsListed(reader)) {
    reader->SetFirmwareVersion(major, minor);
  }
}

bool TPCSC::IsListed(const TPCSCReader* reader) const {
  return std::any_of(readers_.begin(), readers_.end(),
                     [reader](const TReaderItem& item) { return item.Reader.get() == reader; });
}

TPCSCReader* TPCSC::FindReader(const std::string& name) const {
  for (const TReaderItem& item : readers_) {
    if (item.Name == name) return item.Reader.get();
  }
  return nullptr;
}

void TPCSC::RemoveReader(TPCSCReader* reader) {
  if (!reader) return;
  auto& items = readers_.items_;
  auto it = std::find_if(items.begin(), items.end(),
                         [reader](const TReaderItem& item) { return item.Reader.get() == reader; });
  if (it == items.end()) return;
  it->Reader.reset();
  items.erase(it);
}

}  // namespace rf
