// The wire between the IFD handler inside pcscd and the rig daemon, which
// plays the USB bus and the devices on it.
//
// One stream connection on the daemon's bus socket per channel and role: the
// handler opens a command connection when pcscd creates a channel, and an
// event connection for pcscd's polling thread. Every request is answered by
// exactly one reply; a connection carries one request at a time.
//
//   request: RequestHeader, then `length` payload bytes
//   reply:   ReplyHeader, then `length` payload bytes
//
// All integers are in host byte order (both ends run on the same machine).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace rig::wire {

enum class Op : uint32_t {
  // payload: the session text from the udev devnode ("r1.2"); a = role
  // (Role below), b = the pcscd Lun. rc: IFD_SUCCESS or IFD_NO_SUCH_DEVICE.
  Attach = 1,
  // a = IFD_POWER_UP / IFD_POWER_DOWN / IFD_RESET. reply: the ATR.
  Power = 2,
  // a = the receive capacity; payload: the command. reply: the response.
  Transmit = 3,
  // a = the control code, b = the output capacity; payload: the input.
  Control = 4,
  // a = the tag. reply: the value.
  GetCapability = 5,
  // a = 1 when pcscd's polling thread asks (pcscd sets the reader state from
  // that answer), 0 for a check inside another call (power up or down).
  // rc: IFD_ICC_PRESENT, IFD_ICC_NOT_PRESENT or an error code.
  Presence = 6,
  // Event connection only. a = the time-out in ms (0: none). Answered when
  // something pcscd should look at changed (card, availability, departure),
  // or when the time-out ends. rc: always IFD_SUCCESS.
  WaitEvent = 7,
  // Sent from inside pcscd when a client asks to connect to a reader.
  // payload: the reader name. Answered once the device behind the reader is
  // in the state the connection should meet (refusing or accepting).
  ConnectAttempt = 8,
  // Command connection, once after Attach: a = the driver options the
  // handler read from its bundle's Info.plist (ifdDriverOptions) when pcscd
  // loaded it. rc: IFD_SUCCESS.
  DriverOptions = 9,
};

enum class Role : uint32_t { Command = 1, Event = 2, Observer = 3 };

struct RequestHeader {
  uint32_t op = 0;
  uint32_t a = 0;
  uint32_t b = 0;
  uint32_t length = 0;
};

struct ReplyHeader {
  int32_t rc = 0;
  uint32_t length = 0;
};

// Largest payload either side accepts (a short APDU, an EEPROM record or an
// attribute is far below this).
constexpr uint32_t kMaxPayload = 64 * 1024;

// Blocking helpers; false when the peer is gone or the data is malformed.
bool SendAll(int fd, const void* data, size_t size);
bool RecvAll(int fd, void* data, size_t size);

bool SendRequest(int fd, Op op, uint32_t a, uint32_t b, const uint8_t* payload, size_t size);
bool RecvRequest(int fd, RequestHeader* header, std::vector<uint8_t>* payload);
bool SendReply(int fd, int32_t rc, const uint8_t* payload, size_t size);
bool RecvReply(int fd, int32_t* rc, std::vector<uint8_t>* payload);

// Connects a stream socket to a Unix socket path; -1 on failure.
int ConnectUnix(const std::string& path);

}  // namespace rig::wire
