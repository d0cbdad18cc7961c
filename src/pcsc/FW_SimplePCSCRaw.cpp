#include "pcsc/FW_SimplePCSCRaw.h"

#include <algorithm>

namespace rf {

// --- byte-string helpers ----------------------------------------------------

uint8_t HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
  return 255;
}

TBytes HexToBytes(const std::string& text) {
  std::string digits;
  digits.reserve(text.size() + 1);
  for (char c : text) {
    if (HexDigitValue(c) != 255) digits += c;
  }
  if (digits.size() % 2 != 0) digits.insert(digits.begin(), '0');
  TBytes bytes;
  bytes.reserve(digits.size() / 2);
  for (size_t i = 0; i < digits.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(HexDigitValue(digits[i]) * 16 + HexDigitValue(digits[i + 1])));
  }
  return bytes;
}

std::string BytesToString(const TBytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

TBytes ConcatBytes(const TBytes& first, const TBytes& second) {
  TBytes result;
  result.reserve(first.size() + second.size());
  result.insert(result.end(), first.begin(), first.end());
  result.insert(result.end(), second.begin(), second.end());
  return result;
}

TBytes CopyBytes(int start, int count, const TBytes& bytes) {
  if (start < 0) start = 0;
  const size_t from = static_cast<size_t>(start);
  if (count <= 0 || from >= bytes.size()) return {};
  const size_t n = std::min(static_cast<size_t>(count), bytes.size() - from);
  return TBytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                bytes.begin() + static_cast<std::ptrdiff_t>(from + n));
}

TBytes FilledBytes(int length, uint8_t value) {
  return TBytes(length > 0 ? static_cast<size_t>(length) : 0, value);
}

bool MultiStringToStrings(const char* buffer, size_t length, std::vector<std::string>* list) {
  if (!list) return false;
  list->clear();
  if (!buffer || length == 0) return true;
  if (length == 1) return buffer[0] == 0;
  if (buffer[length - 1] != 0 || buffer[length - 2] != 0) return false;
  std::string name;
  for (size_t i = 0; i < length; ++i) {
    if (buffer[i] != 0) {
      name += buffer[i];
    } else {
      if (!name.empty()) list->push_back(name);
      name.clear();
    }
  }
  return true;
}

// --- the binding -------------------------------------------------------------

namespace {

struct EntryInfo {
  const char* name;  // without the text suffix
  bool text;         // takes text: gets the platform's suffix
  bool required;
};

// In TPCSCEntry order.
constexpr EntryInfo kEntries[kPcscEntryCount] = {
    {"SCardBeginTransaction", false, false},
    {"SCardCancel", false, false},
    {"SCardConnect", true, true},
    {"SCardControl", false, true},
    {"SCardDisconnect", false, true},
    {"SCardEndTransaction", false, false},
    {"SCardEstablishContext", false, true},
    {"SCardFreeMemory", false, false},
    {"SCardGetAttrib", false, true},
    {"SCardGetProviderId", true, false},
    {"SCardGetStatusChange", true, false},
    {"SCardListReaders", true, true},
    {"SCardListCards", true, false},
    {"SCardListInterfaces", true, false},
    {"SCardListReaderGroups", true, false},
    {"SCardLocateCards", true, false},
    {"SCardReconnect", false, true},
    {"SCardReleaseContext", false, true},
    {"SCardTransmit", false, true},
    {"SCardSetAttrib", false, false},
    {"SCardStatus", true, true},
};

const EntryInfo& Info(TPCSCEntry entry) { return kEntries[static_cast<int>(entry)]; }

// The entry points' signatures.
using FnCancel = PcscLong(RF_PCSC_CALL*)(ScardContext);
using FnConnect = PcscLong(RF_PCSC_CALL*)(ScardContext, const char*, PcscDword, PcscDword, ScardHandle*,
                                          PcscDword*);
using FnControl = PcscLong(RF_PCSC_CALL*)(ScardHandle, PcscDword, const void*, PcscDword, void*, PcscDword,
                                          PcscDword*);
using FnDisconnect = PcscLong(RF_PCSC_CALL*)(ScardHandle, PcscDword);
using FnEstablishContext = PcscLong(RF_PCSC_CALL*)(PcscDword, const void*, const void*, ScardContext*);
using FnGetAttrib = PcscLong(RF_PCSC_CALL*)(ScardHandle, PcscDword, uint8_t*, PcscDword*);
using FnGetStatusChange = PcscLong(RF_PCSC_CALL*)(ScardContext, PcscDword, ScardReaderStateA*, PcscDword);
using FnListReaders = PcscLong(RF_PCSC_CALL*)(ScardContext, const char*, char*, PcscDword*);
using FnReleaseContext = PcscLong(RF_PCSC_CALL*)(ScardContext);
using FnTransmit = PcscLong(RF_PCSC_CALL*)(ScardHandle, const ScardIoRequest*, const uint8_t*, PcscDword,
                                           ScardIoRequest*, uint8_t*, PcscDword*);
using FnAccessStartedEvent = void*(RF_PCSC_CALL*)();
using FnReleaseStartedEvent = void(RF_PCSC_CALL*)();
constexpr char kAccessStartedEvent[] = "SCardAccessStartedEvent";
constexpr char kReleaseStartedEvent[] = "SCardReleaseStartedEvent";

template <typename Fn>
Fn As(void* address) {
  return reinterpret_cast<Fn>(address);
}

// The library's LONG status as the program's 32-bit status (pcsc-lite's LONG
// is 64 bits wide on x86_64 and holds the code in its low half).
uint32_t Status(PcscLong result) { return static_cast<uint32_t>(result); }

}  // namespace

TPCSCRaw::~TPCSCRaw() {
  if (loaded_) Unload();
}

std::string TPCSCRaw::EntryName(TPCSCEntry entry) {
  const EntryInfo& info = Info(entry);
  std::string name = info.name;
  if (info.text) name += kPcscTextSuffix;
  return name;
}

bool TPCSCRaw::IsRequired(TPCSCEntry entry) { return Info(entry).required; }

bool TPCSCRaw::HasEntry(TPCSCEntry entry) const { return Callable(entry) != nullptr; }

bool TPCSCRaw::Load() { return Load(kPcscLibraryName); }

bool TPCSCRaw::Load(const std::string& libraryName) {
  if (loaded_) return true;
  LibHandle library = LoadSystemLibrary(libraryName.c_str());
  if (!library) return false;
  bool complete = true;
  for (int i = 0; i < kPcscEntryCount; ++i) {
    const auto entry = static_cast<TPCSCEntry>(i);
    entries_[i] = LibSymbol(library, EntryName(entry).c_str());
    if (!entries_[i] && IsRequired(entry)) complete = false;
  }
  if (!complete) {
    // An incomplete library is of no use; let it go again.
    std::fill(std::begin(entries_), std::end(entries_), nullptr);
    FreeSystemLibrary(library);
    return false;
  }
  library_ = library;
  loaded_ = true;
  return true;
}

void* TPCSCRaw::StartedEvent() {
  if (!loaded_) return nullptr;
  if (!startedEventAsked_) {
    startedEventAsked_ = true;
    if (void* fn = LibSymbol(library_, kAccessStartedEvent)) startedEvent_ = As<FnAccessStartedEvent>(fn)();
  }
  return startedEvent_;
}

bool TPCSCRaw::Unload() {
  if (!loaded_) return false;
  if (startedEvent_) {
    if (void* fn = LibSymbol(library_, kReleaseStartedEvent)) As<FnReleaseStartedEvent>(fn)();
  }
  startedEvent_ = nullptr;
  startedEventAsked_ = false;
  loaded_ = false;
  std::fill(std::begin(entries_), std::end(entries_), nullptr);
  FreeSystemLibrary(library_);
  library_ = nullptr;
  return true;
}

void* TPCSCRaw::Callable(TPCSCEntry entry) const {
  return loaded_ ? entries_[static_cast<int>(entry)] : nullptr;
}

uint32_t TPCSCRaw::SCardCancel(ScardContext context) const {
  void* fn = Callable(TPCSCEntry::Cancel);
  if (!fn) return kScardUnsupportedFeature;
  return Status(As<FnCancel>(fn)(context));
}

uint32_t TPCSCRaw::SCardConnect(ScardContext context, const char* reader, PcscDword shareMode,
                                PcscDword preferredProtocols, ScardHandle* card,
                                PcscDword* activeProtocol) const {
  void* fn = Callable(TPCSCEntry::Connect);
  if (!fn) return kScardUnsupportedFeature;
  return Status(As<FnConnect>(fn)(context, reader, shareMode, preferredProtocols, card, activeProtocol));
}

uint32_t TPCSCRaw::SCardControl(ScardHandle card, PcscDword controlCode, const void* inBuffer,
                                PcscDword inLength, void* outBuffer, PcscDword outCapacity,
                                PcscDword* bytesReturned) const {
  void* fn = Callable(TPCSCEntry::Control);
  if (!fn) return kScardUnsupportedFeature;
  const PcscDword code =
      kPcscLiteControlCodes ? PcscLiteControlCode(static_cast<uint32_t>(controlCode)) : controlCode;
  return Status(As<FnControl>(fn)(card, code, inBuffer, inLength, outBuffer, outCapacity, bytesReturned));
}

uint32_t TPCSCRaw::SCardDisconnect(ScardHandle card, PcscDword disposition) const {
  void* fn = Callable(TPCSCEntry::Disconnect);
  if (!fn) return kScardUnsupportedFeature;
  return Status(As<FnDisconnect>(fn)(card, disposition));
}

uint32_t TPCSCRaw::SCardEstablishContext(PcscDword scope, const void* reserved1, const void* reserved2,
                                         ScardContext* context) const {
  void* fn = Callable(TPCSCEntry::EstablishContext);
  if (!fn) return kScardUnsupportedFeature;
  return Status(As<FnEstablishContext>(fn)(scope, reserved1, reserved2, context));
}

uint32_t TPCSCRaw::SCardGetAttrib(ScardHandle card, PcscDword attrId, uint8_t* buffer, PcscDword* length) const {
  void* fn = Callable(TPCSCEntry::GetAttrib);
  if (!fn) return kScardUnsupportedFeature;
  return Status(As<FnGetAttrib>(fn)(card, attrId, buffer, length));
}

uint32_t TPCSCRaw::SCardGetStatusChange(ScardContext context, PcscDword timeoutMs, ScardReaderStateA* states,
                                        PcscDword count) const {
  void* fn = Callable(TPCSCEntry::GetStatusChange);
  if (!fn) return kScardUnsupportedFeature;
  return Status(As<FnGetStatusChange>(fn)(context, timeoutMs, states, count));
}

uint32_t TPCSCRaw::SCardListReaders(ScardContext context, const char* groups, char* buffer,
                                    PcscDword* length) const {
  void* fn = Callable(TPCSCEntry::ListReaders);
  if (!fn) return kScardUnsupportedFeature;
  return Status(As<FnListReaders>(fn)(context, groups, buffer, length));
}

uint32_t TPCSCRaw::SCardReleaseContext(ScardContext context) const {
  void* fn = Callable(TPCSCEntry::ReleaseContext);
  if (!fn) return kScardUnsupportedFeature;
  return Status(As<FnReleaseContext>(fn)(context));
}

uint32_t TPCSCRaw::SCardTransmit(ScardHandle card, const ScardIoRequest* sendPci, const uint8_t* sendBuffer,
                                 PcscDword sendLength, ScardIoRequest* recvPci, uint8_t* recvBuffer,
                                 PcscDword* recvLength) const {
  void* fn = Callable(TPCSCEntry::Transmit);
  if (!fn) return kScardUnsupportedFeature;
  return Status(As<FnTransmit>(fn)(card, sendPci, sendBuffer, sendLength, recvPci, recvBuffer, recvLength));
}

}  // namespace rf
