#include "pcsc/FW_SimplePCSCRaw.h"

#include <algorithm>
#include <cstdio>

#include "platform/TextBytes.h"
#include "platform/Trace.h"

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

// A name from the system or a device as the trace shows it: in double quotes,
// control bytes and '%' as %XX.
std::string Quoted(const char* text) { return text ? "\"" + PercentEscape(text, false) + "\"" : "(none)"; }

std::string Hex8(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

std::string ByteCount(PcscDword count) { return std::to_string(count) + (count == 1 ? " byte" : " bytes"); }

// The multi-string's names, quoted, for the trace.
std::string QuotedNames(const char* buffer, PcscDword length) {
  std::vector<std::string> names;
  if (!MultiStringToStrings(buffer, length, &names)) return "a list that does not end in two zeros";
  if (names.empty()) return "no reader";
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : " ") + Quoted(name.c_str());
  return text;
}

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
  loadError_ = TSysError();
  LibHandle library = LoadSystemLibrary(libraryName.c_str(), &loadError_);
  if (!library) {
    NoteFailure("load " + libraryName, loadError_);
    return false;
  }
  std::string missing;
  for (int i = 0; i < kPcscEntryCount; ++i) {
    const auto entry = static_cast<TPCSCEntry>(i);
    entries_[i] = LibSymbol(library, EntryName(entry).c_str());
    if (!entries_[i] && IsRequired(entry)) missing += (missing.empty() ? "" : ", ") + EntryName(entry);
  }
  if (!missing.empty()) {
    // An incomplete library is of no use; let it go again.
    std::fill(std::begin(entries_), std::end(entries_), nullptr);
    FreeSystemLibrary(library);
    loadError_ = NoteFailure("load " + libraryName, TextError("the library lacks " + missing));
    return false;
  }
  library_ = library;
  loaded_ = true;
  if (Tracing()) Trace("load " + libraryName + ": loaded");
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
  cardNames_.clear();
  return true;
}

void* TPCSCRaw::Callable(TPCSCEntry entry) const {
  return loaded_ ? entries_[static_cast<int>(entry)] : nullptr;
}

void TPCSCRaw::TraceCall(TPCSCEntry entry, bool called, uint32_t status, const std::string& in,
                         const std::string& out) const {
  std::string line = Info(entry).name;
  if (!in.empty()) line += " " + in;
  line += " -> " + ScardStatusText(status);
  if (!called)
    line += ", not called: the library lacks it";
  else if (status == kScardSuccess && !out.empty())
    line += ", " + out;
  Trace(line);
}

std::string TPCSCRaw::CardName(ScardHandle card) const {
  const auto found = cardNames_.find(card);
  return found != cardNames_.end() ? Quoted(found->second.c_str()) : "card " + std::to_string(card);
}

uint32_t TPCSCRaw::SCardCancel(ScardContext context) const {
  void* fn = Callable(TPCSCEntry::Cancel);
  const uint32_t status = fn ? Status(As<FnCancel>(fn)(context)) : kScardUnsupportedFeature;
  if (Tracing()) TraceCall(TPCSCEntry::Cancel, fn != nullptr, status, std::string());
  return status;
}

uint32_t TPCSCRaw::SCardConnect(ScardContext context, const char* reader, PcscDword shareMode,
                                PcscDword preferredProtocols, ScardHandle* card,
                                PcscDword* activeProtocol) const {
  void* fn = Callable(TPCSCEntry::Connect);
  const uint32_t status =
      fn ? Status(As<FnConnect>(fn)(context, reader, shareMode, preferredProtocols, card, activeProtocol))
         : kScardUnsupportedFeature;
  if (Tracing()) {
    if (status == kScardSuccess && card) cardNames_[*card] = reader ? reader : "";
    TraceCall(TPCSCEntry::Connect, fn != nullptr, status,
              Quoted(reader) + " share " + std::to_string(shareMode) + " protocols " + Hex8(preferredProtocols),
              activeProtocol ? "protocol " + Hex8(static_cast<uint32_t>(*activeProtocol)) : std::string());
  }
  return status;
}

uint32_t TPCSCRaw::SCardControl(ScardHandle card, PcscDword controlCode, const void* inBuffer,
                                PcscDword inLength, void* outBuffer, PcscDword outCapacity,
                                PcscDword* bytesReturned) const {
  void* fn = Callable(TPCSCEntry::Control);
  const PcscDword code =
      kPcscLiteControlCodes ? PcscLiteControlCode(static_cast<uint32_t>(controlCode)) : controlCode;
  const uint32_t status =
      fn ? Status(As<FnControl>(fn)(card, code, inBuffer, inLength, outBuffer, outCapacity, bytesReturned))
         : kScardUnsupportedFeature;
  if (Tracing())
    TraceCall(TPCSCEntry::Control, fn != nullptr, status,
              CardName(card) + " code " + Hex8(static_cast<uint32_t>(code)) + " sending " + ByteCount(inLength),
              bytesReturned ? "received " + ByteCount(*bytesReturned) : std::string());
  return status;
}

uint32_t TPCSCRaw::SCardDisconnect(ScardHandle card, PcscDword disposition) const {
  void* fn = Callable(TPCSCEntry::Disconnect);
  const uint32_t status = fn ? Status(As<FnDisconnect>(fn)(card, disposition)) : kScardUnsupportedFeature;
  if (Tracing()) {
    TraceCall(TPCSCEntry::Disconnect, fn != nullptr, status,
              CardName(card) + " disposition " + std::to_string(disposition));
    cardNames_.erase(card);
  }
  return status;
}

uint32_t TPCSCRaw::SCardEstablishContext(PcscDword scope, const void* reserved1, const void* reserved2,
                                         ScardContext* context) const {
  void* fn = Callable(TPCSCEntry::EstablishContext);
  const uint32_t status =
      fn ? Status(As<FnEstablishContext>(fn)(scope, reserved1, reserved2, context)) : kScardUnsupportedFeature;
  if (Tracing())
    TraceCall(TPCSCEntry::EstablishContext, fn != nullptr, status,
              scope == kScardScopeSystem ? "scope system"
              : scope == kScardScopeUser ? "scope user"
                                         : "scope " + std::to_string(scope));
  return status;
}

uint32_t TPCSCRaw::SCardGetAttrib(ScardHandle card, PcscDword attrId, uint8_t* buffer, PcscDword* length) const {
  void* fn = Callable(TPCSCEntry::GetAttrib);
  const uint32_t status = fn ? Status(As<FnGetAttrib>(fn)(card, attrId, buffer, length)) : kScardUnsupportedFeature;
  if (Tracing())
    TraceCall(TPCSCEntry::GetAttrib, fn != nullptr, status, CardName(card) + " attribute " + Hex8(static_cast<uint32_t>(attrId)),
              length ? "received " + ByteCount(*length) : std::string());
  return status;
}

uint32_t TPCSCRaw::SCardGetStatusChange(ScardContext context, PcscDword timeoutMs, ScardReaderStateA* states,
                                        PcscDword count) const {
  void* fn = Callable(TPCSCEntry::GetStatusChange);
  const uint32_t status =
      fn ? Status(As<FnGetStatusChange>(fn)(context, timeoutMs, states, count)) : kScardUnsupportedFeature;
  if (Tracing()) {
    std::string in, out;
    for (PcscDword i = 0; states && i < count; ++i) {
      in += Quoted(states[i].szReader) + " ";
      out += (out.empty() ? "state " : " ") + Hex8(static_cast<uint32_t>(states[i].dwEventState));
    }
    TraceCall(TPCSCEntry::GetStatusChange, fn != nullptr, status, in + "timeout " + std::to_string(timeoutMs), out);
  }
  return status;
}

uint32_t TPCSCRaw::SCardListReaders(ScardContext context, const char* groups, char* buffer,
                                    PcscDword* length) const {
  void* fn = Callable(TPCSCEntry::ListReaders);
  const uint32_t status =
      fn ? Status(As<FnListReaders>(fn)(context, groups, buffer, length)) : kScardUnsupportedFeature;
  if (Tracing()) {
    std::string out;
    if (length) out = buffer ? QuotedNames(buffer, *length) : "length " + std::to_string(*length);
    TraceCall(TPCSCEntry::ListReaders, fn != nullptr, status, buffer ? std::string() : "(length only)", out);
  }
  return status;
}

uint32_t TPCSCRaw::SCardReleaseContext(ScardContext context) const {
  void* fn = Callable(TPCSCEntry::ReleaseContext);
  const uint32_t status = fn ? Status(As<FnReleaseContext>(fn)(context)) : kScardUnsupportedFeature;
  if (Tracing()) TraceCall(TPCSCEntry::ReleaseContext, fn != nullptr, status, std::string());
  return status;
}

uint32_t TPCSCRaw::SCardTransmit(ScardHandle card, const ScardIoRequest* sendPci, const uint8_t* sendBuffer,
                                 PcscDword sendLength, ScardIoRequest* recvPci, uint8_t* recvBuffer,
                                 PcscDword* recvLength) const {
  void* fn = Callable(TPCSCEntry::Transmit);
  const uint32_t status =
      fn ? Status(As<FnTransmit>(fn)(card, sendPci, sendBuffer, sendLength, recvPci, recvBuffer, recvLength))
         : kScardUnsupportedFeature;
  if (Tracing())
    TraceCall(TPCSCEntry::Transmit, fn != nullptr, status, CardName(card) + " sending " + ByteCount(sendLength),
              recvLength ? "received " + ByteCount(*recvLength) : std::string());
  return status;
}

}  // namespace rf
