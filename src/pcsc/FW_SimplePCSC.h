// The attached smart-card readers: the reader list TPCSC, kept in step with
// PC/SC by Refresh, and one reader TPCSCReader with its primitive operations
// and its identification (QueryInfo).
//
// Nothing here raises an error, shows a message or writes the log: every
// operation returns the PC/SC status of its call (0 = success) or a Boolean.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pcsc/FW_SimplePCSCRaw.h"

namespace rf {

// One smart-card reader as PC/SC names it, and its identity record. The
// record fields are plain data read by the rest of the program; they are
// written by QueryInfo and by the reader list's checks.
class TPCSCReader {
public:
  // Establishes the reader's own context (system scope, then user scope).
  TPCSCReader(const std::string& name, TPCSCRaw& raw);
  // Disconnects (leaving the card) and releases the context.
  ~TPCSCReader();
  TPCSCReader(const TPCSCReader&) = delete;
  TPCSCReader& operator=(const TPCSCReader&) = delete;

  // --- connection ------------------------------------------------------------
  // kScardShareDirect (no protocol) or kScardShareShared (T=0 or T=1). Does
  // nothing and returns 0 when already connected.
  uint32_t Connect(uint32_t shareMode);
  // Returns 0 without doing anything when not connected.
  uint32_t Disconnect(uint32_t disposition);
  // An APDU on a T=0 or T=1 connection; the response without its status word.
  // kScardInvalidParameter on any other connection.
  uint32_t Transmit(const TBytes& command, TBytes& response, uint16_t& statusWord);
  uint32_t TransmitHex(const std::string& command, TBytes& response, uint16_t& statusWord);
  // SCardControl with ScardCtlCode(function); *length is the output capacity
  // on entry and the number of bytes returned on exit.
  uint32_t ControlRaw(uint32_t function, const void* input, uint32_t inputLength, void* output,
                      uint32_t* length);
  // A control command with a 264-byte reply buffer; the reply is empty on failure.
  // Function kCcidEscapeFunction (3500) is the CCID escape.
  uint32_t Control(uint32_t function, const TBytes& command, TBytes& response);
  uint32_t ControlHex(uint32_t function, const std::string& command, TBytes& response);
  // Attribute reads; false when not connected or the read fails (value 0, text empty).
  bool GetAttribDword(uint32_t attrId, uint32_t& value);
  bool GetAttribString(uint32_t attrId, std::string& text);
  // Whether a card sits in the reader; needs no connection. Any failure: false.
  bool IsCardPresent();

  // --- identification ------------------------------------------------------------
  // Fills the record from the device; leaves the reader disconnected. Fields
  // that a step cannot read keep their earlier values.
  void QueryInfo();
  bool IsUpdatable() const { return UpdateKind != 0; }
  void MarkUsesMsCcid() { UsesMsCcid = true; }
  void SetFirmwareVersion(uint32_t major, uint32_t minor) {
    FirmwareMajor = major;
    FirmwareMinor = minor;
  }

  // --- connection state (read-only) -----------------------------------------------
  TPCSCRaw& Raw() const { return raw_; }
  ScardContext Context() const { return context_; }
  // The card handle, -1 when not connected.
  intptr_t CardHandle() const { return cardHandle_; }
  bool Connected() const { return cardHandle_ != -1; }
  // 0 none, 1 T=0, 2 T=1, 4 raw or direct.
  uint32_t ActiveProtocol() const { return activeProtocol_; }
  // The last successful connection was a direct one.
  bool DirectMode() const { return directMode_; }

  // --- the reader record -------------------------------------------------------------
  const std::string Name;         // the PC/SC reader name
  const bool IsDfu;               // the DLA7 interface of a device in DFU mode
  std::string VendorName;         // empty when unknown
  std::string DisplayName;        // the friendly name without a known vendor prefix
  uint16_t ProductId = 0;         // USB ids, 0 when unknown
  uint16_t VendorId = 0;
  std::string SerialNumber;       // empty when unknown
  // 0 not updatable; 1 or 2 answered the device-class escape (2: second reply
  // byte 0); 3 a DFU-mode device whose boot loader answered.
  uint8_t UpdateKind = 0;
  // 0 normal mode; 1 DFU-mode device whose boot loader did not answer
  // correctly; 2 its boot loader answered.
  uint8_t DfuState = 0;
  bool UsesMsCcid = false;        // served by Microsoft's generic CCID driver
  bool EscapeFailed = false;      // the last device-class escape failed
  uint32_t IfdVersion = 0;        // raw SCARD_ATTR_VENDOR_IFD_VERSION, 0xMMmmbbbb
  uint32_t FirmwareMajor = 0;     // boot loader version in DFU mode; 0.0 = unknown
  uint32_t FirmwareMinor = 0;
  uint32_t DriverMajor = 0;       // vendor driver version; 0.0 = unknown
  uint32_t DriverMinor = 0;

private:
  void QueryNormal();
  void QueryDfu();
  void QueryDeviceClass();      // step A
  void QueryVendorName();       // step B
  void QueryDisplayName();      // step C
  void QueryVersionControl();   // step D
  void QueryIfdVersion();       // step E
  void QuerySerialNumber();     // step F
  void QueryUsbIds();           // step G
  void QueryEscapeVersion();    // firmware version and serial number by escape

  TPCSCRaw& raw_;
  ScardContext context_ = 0;
  intptr_t cardHandle_ = -1;
  uint32_t activeProtocol_ = 0;
  bool directMode_ = false;
};

// One item of the reader list: the PC/SC name and the reader it owns.
struct TReaderItem {
  std::string Name;
  std::unique_ptr<TPCSCReader> Reader;
};

// The present readers in the order they were added; the list owns them.
class TReaderList {
public:
  size_t Count() const { return items_.size(); }
  const std::string& Name(size_t index) const { return items_[index].Name; }
  TPCSCReader* Reader(size_t index) const { return items_[index].Reader.get(); }
  std::vector<TReaderItem>::const_iterator begin() const { return items_.begin(); }
  std::vector<TReaderItem>::const_iterator end() const { return items_.end(); }

private:
  friend class TPCSC;
  std::vector<TReaderItem> items_;
};

// The program's view of the attached readers. Owns the PC/SC binding, a
// context used for listing, and one TPCSCReader per present reader name.
class TPCSC {
public:
  // Loads the platform's PC/SC library and establishes the list's context. A
  // list whose start failed simply lists no readers.
  TPCSC();
  // The same with another PC/SC library, named or given by path.
  explicit TPCSC(const std::string& libraryName);
  // Frees the readers in list order, cancels and releases the context, unloads the library.
  ~TPCSC();
  TPCSC(const TPCSC&) = delete;
  TPCSC& operator=(const TPCSC&) = delete;

  // The names PC/SC reports now (does not touch Readers). When the smart-card
  // service has gone away or restarted, establishes a new context and reports
  // no names this time.
  void ListReaders(std::vector<std::string>& names);
  // Brings Readers in line with ListReaders: vanished readers are freed, new
  // ones created and identified once. With checks, the events below are
  // raised for each new reader. True when a reader was removed or added.
  bool Refresh(bool withChecks);
  // Waits up to timeoutMs for the service to report that a reader arrived or
  // left (the "\\?PnP?\Notification" reader). Changed: it did (a change
  // since the last one this list saw counts at once); Quiet: nothing within
  // the time; Unavailable: the service cannot tell, at once. A context the
  // service has stopped or restarted under is replaced at once by a new one
  // (Changed: list again; the next wait watches the new context). Without a
  // context (the service not running) the wait is for the service's
  // "started" event where the platform has one, then for a new context.
  enum class TListWait { Changed, Quiet, Unavailable };
  TListWait WaitForListChange(uint32_t timeoutMs);

  // The reader listed under exactly this name, or null.
  TPCSCReader* FindReader(const std::string& name) const;
  // Removes and frees the reader; nothing when it is null or not listed.
  void RemoveReader(TPCSCReader* reader);

  const TReaderList& Readers() const { return readers_; }
  TPCSCRaw& Raw() { return raw_; }
  ScardContext Context() const { return context_; }
  // The status of the start: 0, kScardInternalError when the library could
  // not be loaded, or the status of establishing the context.
  uint32_t InitStatus() const { return initStatus_; }

  // A new reader's device-class escape failed (generic CCID driver refusing
  // escapes). True when escapes were enabled and the reader should be
  // identified again.
  std::function<bool()> OnEscapeUnavailable;
  // A new reader in DFU mode: true when Microsoft's generic CCID driver serves
  // the device with this product id.
  std::function<bool(uint16_t productId)> OnCheckClassDriver;
  // A new updatable reader without a firmware version: true when major and
  // minor were read from the device's USB revision.
  std::function<bool(uint16_t productId, const std::string& serialNumber, uint32_t& major, uint32_t& minor)>
      OnReadRevision;

private:
  uint32_t Init(const std::string& libraryName);
  // Replaces a context the service has stopped or restarted under: Changed
  // with the new one, Unavailable when the service gives none.
  TListWait RenewContext();
  void RunChecks(TPCSCReader* reader);
  // A handler may have removed the reader meanwhile.
  bool IsListed(const TPCSCReader* reader) const;

  TPCSCRaw raw_;
  TReaderList readers_;
  ScardContext context_ = 0;
  uint32_t initStatus_ = 0;
  // The notification reader's state as last seen on context_.
  bool pnpKnown_ = false;
  PcscDword pnpState_ = 0;
};

}  // namespace rf
