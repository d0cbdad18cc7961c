// The simulated reader: one USB smart-card reader of the family as the rig
// plugs it into pcscd. It answers what a real reader answers through its
// driver (escapes, control codes, attributes) in normal mode, and what its boot
// loader answers (APDUs) in DFU mode. The pcscd side (IFD handler, fake udev)
// owns the USB presence; this class owns the protocol and the device state.
//
// Thread safety: every public method locks the reader's own mutex; pcscd may
// call from several reader threads, and the rig command reads the state. A
// stalled command waits without holding the lock.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "BootLoader.h"
#include "SimConfig.h"

namespace rig {

// Identity of the USB device in its current mode (what the fake udev announces
// and pcscd builds the reader name from).
struct UsbIdentity {
  uint16_t vid = 0;
  uint16_t pid = 0;
  uint16_t bcdDevice = 0;
  std::string serial;        // iSerialNumber; empty when the device has none
  std::string interfaceName; // optional iInterface text (pcscd puts it in the name)
  std::string product;       // the reader's name as the driver bundle lists it (ifdFriendlyName)
};

// A re-enumeration the device has asked for: leave the bus now, and come back
// after `delayMs` in `next` mode (Gone = never come back).
struct Transition {
  bool pending = false;
  int delayMs = 0;
  Mode next = Mode::Gone;
};

// Control codes as they reach IFDHControl: the Windows form (through the relay,
// unchanged) and pcsc-lite's SCARD_CTL_CODE form of a native client.
constexpr uint32_t kCtlEscapeWindows = 0x003136B0;       // SCARD_CTL_CODE(3500), Windows
constexpr uint32_t kCtlEscapeNative = 0x42000DAC;        // SCARD_CTL_CODE(3500), pcsc-lite
// The Linux CCID driver's ifdDriverOptions bit that lets the escape through.
constexpr uint32_t kDriverOptionEscape = 0x0001;
constexpr uint32_t kCtlEscapeLinuxCcid = 0x42000001;     // SCARD_CTL_CODE(1), the Linux CCID driver's escape
constexpr uint32_t kCtlDriverVersionWindows = 0x00312004; // SCARD_CTL_CODE(2049), Windows
constexpr uint32_t kCtlDriverVersionNative = 0x42000801;  // SCARD_CTL_CODE(2049), pcsc-lite
constexpr uint32_t kCtlGetDescriptor = 0x00221808;        // USB device descriptor, both sides

// Attributes the reader answers.
constexpr uint32_t kAttrVendorName = 0x00010100;
constexpr uint32_t kAttrVendorIfdVersion = 0x00010102;
constexpr uint32_t kAttrVendorIfdSerialNo = 0x00010103;
constexpr uint32_t kAttrDeviceFriendlyNameA = 0x7FFF0003;

class SimReader {
public:
  // config: the JSON device description (see README.md next to this file).
  // Unknown keys are an error (returned through the error text, never thrown).
  static std::unique_ptr<SimReader> FromJson(const nlohmann::json& config, std::string* error);
  explicit SimReader(DeviceConfig config);
  ~SimReader();
  SimReader(const SimReader&) = delete;
  SimReader& operator=(const SimReader&) = delete;

  const std::string& Id() const;  // the rig's handle for the device ("r1")
  Mode CurrentMode() const;
  UsbIdentity Identity() const;   // for the current mode; the last one on the bus while Gone
  UsbIdentity IdentityIn(Mode mode) const;  // Normal or Dfu
  // The mode the device starts in when it is plugged (or power-cycled): DFU
  // while its flash holds no complete firmware, else normal.
  Mode BootMode() const;

  // IFD-handler entry points. Return values are IFD status codes of the
  // IFD handler API (IFD_SUCCESS, IFD_COMMUNICATION_ERROR, IFD_NO_SUCH_DEVICE, ...).
  long PowerUp(Bytes* atr);                       // card (normal mode) or boot loader (DFU mode) ATR
  long PowerDown();
  long Transmit(const Bytes& apdu, Bytes* reply); // APDUs, reply includes SW1 SW2
  long Control(uint32_t code, const Bytes& in, size_t outCapacity, Bytes* out);
  long GetCapability(uint32_t tag, Bytes* value); // attributes
  bool IconPresent() const;                       // card present (normal) / always true in DFU mode

  // The transition requested by the last command (detach, finish, a fault that
  // unplugs), cleared by the call. The device is Gone from the request on.
  Transition TakeTransition();
  // Called by the pcscd side when the device reappears in `mode` (also for the
  // first plug and a replug; Gone is ignored).
  void Arrived(Mode mode);
  // Called by the pcscd side when the rig unplugs the device.
  void Unplugged();
  // A connection attempt: true when a refuseConnect fault turns it away (the
  // fault counts down by one each time).
  bool ConsumeConnectRefusal();

  // Test control (from the rig command): replace the fault set, change the
  // card, turn escapes on under the generic driver, read the whole state.
  bool SetFaults(const nlohmann::json& faults, std::string* error);
  void SetCardPresent(bool present);
  void SetEscapeEnabled(bool enabled);
  // The options the driver read from its Info.plist (ifdDriverOptions) when
  // pcscd loaded it; the IFD handler tells them with every channel it opens.
  // Under `linuxccid` the escape passes only with bit 0x0001.
  void SetDriverOptions(uint32_t options);
  nlohmann::json State() const;

private:
  struct Answer {
    long rv = 0;
    Bytes data;
  };

  // Command plumbing (all with mu_ held).
  Fault* FindFault(Step step, int n, bool before);
  bool RunPreFault(std::unique_lock<std::mutex>& lock, Step step, int n, Answer* answer, std::string* faultName);
  void ApplyPostFault(Step step, int n, bool apdu, Answer* answer, std::string* faultName);
  void RequestTransition(Step step, int delayMs, Mode next);
  void Leave();
  void Log(const char* type, uint32_t code, const Bytes& in, const Answer& answer, bool apdu,
           const std::string& fault);

  Answer Escape(const Bytes& in, Step step);
  Answer DriverVersionReply() const;
  Answer DescriptorReply(const Bytes& in, size_t outCapacity) const;
  Answer BootApdu(const Bytes& apdu, Step step);
  Answer WriteEepromRecord(const Bytes& record);
  Step EscapeStep(const Bytes& in) const;
  Step ApduStep(const Bytes& apdu, int* n) const;
  uint32_t IfdVersion() const;
  UsbIdentity IdentityLocked(Mode mode) const;
  nlohmann::json FlashState() const;

  const DeviceConfig cfg_;
  mutable std::mutex mu_;
  std::condition_variable wake_;  // ends stalls early (unplug, destruction)
  Mode mode_;
  Mode lastPresent_;
  bool firmwareValid_;
  uint8_t firmwareMajor_, firmwareMinor_;
  bool cardPresent_;
  bool escapeEnabled_;
  uint32_t driverOptions_ = 0;
  bool powered_ = false;
  BootLoader boot_;
  std::vector<Bytes> eeprom_;           // stored records, one per tag
  nlohmann::json eepromWrites_ = nlohmann::json::array();
  int eepromIndex_ = 0;                 // A2 escapes since the device arrived
  std::vector<Fault> faults_;
  Transition transition_;
  int arrivals_ = 0;
  int connectRefusals_ = 0;
  std::deque<nlohmann::json> commands_;
  uint64_t commandSeq_ = 0;
  uint64_t commandsDropped_ = 0;
  uint64_t epoch_ = 0;                  // bumps on every leave/arrival; a stall watches it
  int inFlight_ = 0;                    // commands waiting in a stall
  bool closing_ = false;
};

}  // namespace rig
