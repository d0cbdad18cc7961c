// The IFD handler of the rig's simulated readers (librig_ifd.so in the
// ifd-ccid.bundle that pcscd loads). It holds no device logic: every channel is
// a connection to the rig daemon, which plays the USB device behind it, and
// each IFDH call is one request on that connection (see BusWire.h).
//
// pcscd opens a channel by name, "usb:VVVV/PPPP:libudev:N:DEVNODE", where the
// fake libudev made DEVNODE end in the device's session "r1.2" (device r1, on
// the bus for the second time). A channel whose session is over (the device
// left or came back as something else) answers IFD_NO_SUCH_DEVICE, as a
// reader does after it was pulled.
//
// pcscd's polling thread waits in RigWaitEvent on a second connection, which
// the daemon answers when the card, the device's availability or its presence
// changed, so pcscd sees such changes at once.
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// pcsc-lite declares the handler's entry points without C linkage.
extern "C" {
#include <ifdhandler.h>
}

#include "BusWire.h"

namespace {

using rig::wire::Op;
using rig::wire::Role;

// pcscd serves at most this many readers at once.
constexpr UCHAR kMaxReaders = 16;

struct Channel {
  DWORD lun = 0;
  std::string session;
  int commandFd = -1;
  std::mutex commandMutex;  // one request at a time on the command connection
  // pcscd's polling thread: its connection (reopened after an interruption)
  // and the pipe that interrupts its wait.
  int eventFd = -1;
  int wake[2] = {-1, -1};
  std::atomic<bool> removed{false};  // pcscd said the device was unplugged, or closed the channel
  // The thread pcscd polls the reader from (known from its first wait); its
  // presence calls are the ones pcscd bases the reader state on.
  std::mutex pollerMutex;
  std::thread::id poller;
  bool pollerKnown = false;

  ~Channel() {
    for (int fd : {commandFd, eventFd, wake[0], wake[1]})
      if (fd >= 0) close(fd);
  }
};

std::mutex g_channelsMutex;
std::map<DWORD, std::shared_ptr<Channel>> g_channels;
// ifdDriverOptions of the bundle's Info.plist, read as the Linux CCID driver
// reads it: when pcscd loads the driver for its first reader (pcscd unloads a
// driver with its last reader). A change takes effect when pcscd restarts.
uint32_t g_driverOptions = 0;

// Contents/Info.plist beside Contents/Linux/librig_ifd.so; 0 when the key is
// missing or unreadable.
uint32_t ReadDriverOptions() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&ReadDriverOptions), &info) == 0 || !info.dli_fname) return 0;
  std::string path = info.dli_fname;
  for (int up = 0; up < 2; ++up) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return 0;
    path.erase(slash);
  }
  std::ifstream in(path + "/Info.plist");
  std::stringstream text;
  text << in.rdbuf();
  const std::string plist = text.str();
  const std::string key = "<key>ifdDriverOptions</key>";
  size_t at = plist.find(key);
  if (at == std::string::npos) return 0;
  at = plist.find("<string>", at + key.size());
  if (at == std::string::npos) return 0;
  return static_cast<uint32_t>(std::strtoul(plist.c_str() + at + 8, nullptr, 16));
}

std::shared_ptr<Channel> Find(DWORD lun) {
  std::lock_guard<std::mutex> lock(g_channelsMutex);
  auto it = g_channels.find(lun);
  return it == g_channels.end() ? nullptr : it->second;
}

void Note(const char* fmt, const char* text) {
  std::fprintf(stderr, "rig_ifd: ");
  std::fprintf(stderr, fmt, text);
  std::fprintf(stderr, "\n");
}

// Opens one connection to the daemon and attaches it to the session.
int AttachConnection(const std::string& session, Role role, DWORD lun, RESPONSECODE* rc) {
  const char* dir = std::getenv("RIG_DIR");
  if (!dir) {
    *rc = IFD_COMMUNICATION_ERROR;
    return -1;
  }
  int fd = rig::wire::ConnectUnix(std::string(dir) + "/bus.sock");
  if (fd < 0) {
    *rc = IFD_COMMUNICATION_ERROR;
    return -1;
  }
  std::vector<uint8_t> reply;
  int32_t answer = IFD_COMMUNICATION_ERROR;
  if (!rig::wire::SendRequest(fd, Op::Attach, static_cast<uint32_t>(role), static_cast<uint32_t>(lun),
                              reinterpret_cast<const uint8_t*>(session.data()), session.size()) ||
      !rig::wire::RecvReply(fd, &answer, &reply) || answer != IFD_SUCCESS) {
    close(fd);
    *rc = answer == IFD_NO_SUCH_DEVICE ? IFD_NO_SUCH_DEVICE : IFD_COMMUNICATION_ERROR;
    return -1;
  }
  *rc = IFD_SUCCESS;
  return fd;
}

// One request on the channel's command connection.
RESPONSECODE Call(DWORD lun, Op op, uint32_t a, uint32_t b, const uint8_t* payload, size_t size,
                  std::vector<uint8_t>* reply) {
  auto ch = Find(lun);
  if (!ch) return IFD_NO_SUCH_DEVICE;
  std::lock_guard<std::mutex> lock(ch->commandMutex);
  if (ch->removed) return IFD_NO_SUCH_DEVICE;
  int32_t rc = IFD_COMMUNICATION_ERROR;
  if (!rig::wire::SendRequest(ch->commandFd, op, a, b, payload, size) ||
      !rig::wire::RecvReply(ch->commandFd, &rc, reply))
    return IFD_COMMUNICATION_ERROR;
  return static_cast<RESPONSECODE>(rc);
}

// pcscd's polling thread: returns when something changed, after `timeout`
// ms, or when pcscd interrupts the wait (RigStopPolling).
RESPONSECODE RigWaitEvent(DWORD lun, int timeout) {
  auto ch = Find(lun);
  if (!ch) return IFD_SUCCESS;
  {
    std::lock_guard<std::mutex> lock(ch->pollerMutex);
    ch->poller = std::this_thread::get_id();
    ch->pollerKnown = true;
  }
  if (ch->eventFd < 0 && !ch->removed) {
    RESPONSECODE rc = IFD_SUCCESS;
    ch->eventFd = AttachConnection(ch->session, Role::Event, lun, &rc);
  }
  pollfd fds[2] = {{ch->eventFd, POLLIN, 0}, {ch->wake[0], POLLIN, 0}};
  bool asked = ch->eventFd >= 0 &&
               rig::wire::SendRequest(ch->eventFd, Op::WaitEvent, static_cast<uint32_t>(timeout > 0 ? timeout : 0), 0,
                                      nullptr, 0);
  if (!asked) {
    // No connection (the device has left, or the daemon is gone): wait for
    // the time-out or an interruption rather than let pcscd spin.
    fds[0].fd = -1;
  }
  int r;
  do {
    r = poll(fds, 2, asked ? -1 : (timeout > 0 ? timeout : 400));
  } while (r < 0 && errno == EINTR);
  if (fds[1].revents & POLLIN) {
    // Interrupted: the answer to this wait is of no use any more, and the
    // connection cannot carry another request before it; start afresh.
    char buf[16];
    while (read(ch->wake[0], buf, sizeof buf) > 0) {
    }
    if (ch->eventFd >= 0) close(ch->eventFd);
    ch->eventFd = -1;
    return IFD_SUCCESS;
  }
  if (asked) {
    std::vector<uint8_t> reply;
    int32_t rc = 0;
    if (!rig::wire::RecvReply(ch->eventFd, &rc, &reply)) {
      close(ch->eventFd);
      ch->eventFd = -1;
    }
  }
  return IFD_SUCCESS;
}

// pcscd asks the polling thread to return now: when the last client
// disconnects (to restart the wait with another time-out) and before it
// removes the reader.
RESPONSECODE RigStopPolling(DWORD lun) {
  auto ch = Find(lun);
  if (ch) {
    char c = 1;
    (void)!write(ch->wake[1], &c, 1);
  }
  return IFD_SUCCESS;
}

RESPONSECODE PutByte(PDWORD length, PUCHAR value, UCHAR byte) {
  if (!length || !value || *length < 1) return IFD_ERROR_INSUFFICIENT_BUFFER;
  *length = 1;
  value[0] = byte;
  return IFD_SUCCESS;
}

template <typename F>
RESPONSECODE PutFunction(PDWORD length, PUCHAR value, F* fn) {
  if (!length || !value || *length < sizeof fn) return IFD_ERROR_INSUFFICIENT_BUFFER;
  *length = sizeof fn;
  std::memcpy(value, &fn, sizeof fn);
  return IFD_SUCCESS;
}

}  // namespace

extern "C" {

RESPONSECODE IFDHCreateChannelByName(DWORD Lun, LPSTR DeviceName) try {
  std::string name = DeviceName ? DeviceName : "";
  size_t slash = name.rfind('/');
  std::string session = slash == std::string::npos ? std::string() : name.substr(slash + 1);
  if (session.empty()) {
    Note("not a rig device: %s", name.c_str());
    return IFD_NO_SUCH_DEVICE;
  }
  auto ch = std::make_shared<Channel>();
  ch->lun = Lun;
  ch->session = session;
  if (pipe2(ch->wake, O_CLOEXEC | O_NONBLOCK) != 0) return IFD_COMMUNICATION_ERROR;
  RESPONSECODE rc = IFD_SUCCESS;
  ch->commandFd = AttachConnection(session, Role::Command, Lun, &rc);
  if (ch->commandFd < 0) return rc;
  uint32_t options = 0;
  {
    std::lock_guard<std::mutex> lock(g_channelsMutex);
    if (g_channels.empty()) g_driverOptions = ReadDriverOptions();
    options = g_driverOptions;
  }
  std::vector<uint8_t> none;
  int32_t answer = IFD_COMMUNICATION_ERROR;
  if (!rig::wire::SendRequest(ch->commandFd, Op::DriverOptions, options, 0, nullptr, 0) ||
      !rig::wire::RecvReply(ch->commandFd, &answer, &none) || answer != IFD_SUCCESS)
    return IFD_COMMUNICATION_ERROR;
  ch->eventFd = AttachConnection(session, Role::Event, Lun, &rc);
  if (ch->eventFd < 0) return rc;
  std::lock_guard<std::mutex> lock(g_channelsMutex);
  g_channels[Lun] = ch;
  return IFD_SUCCESS;
} catch (...) {
  return IFD_COMMUNICATION_ERROR;
}

// Only hot-plugged devices exist on the rig's bus.
RESPONSECODE IFDHCreateChannel(DWORD, DWORD) { return IFD_COMMUNICATION_ERROR; }

RESPONSECODE IFDHCloseChannel(DWORD Lun) try {
  std::shared_ptr<Channel> ch;
  {
    std::lock_guard<std::mutex> lock(g_channelsMutex);
    auto it = g_channels.find(Lun);
    if (it == g_channels.end()) return IFD_SUCCESS;
    ch = it->second;
    g_channels.erase(it);
  }
  // pcscd may close a channel while a call still waits on a stalled device:
  // shutting the connection down ends that wait; the descriptors close with
  // the last user of the channel.
  ch->removed = true;
  shutdown(ch->commandFd, SHUT_RDWR);
  char c = 1;
  (void)!write(ch->wake[1], &c, 1);
  return IFD_SUCCESS;
} catch (...) {
  return IFD_COMMUNICATION_ERROR;
}

RESPONSECODE IFDHGetCapabilities(DWORD Lun, DWORD Tag, PDWORD Length, PUCHAR Value) try {
  switch (Tag) {
    case TAG_IFD_SIMULTANEOUS_ACCESS: return PutByte(Length, Value, kMaxReaders);
    case TAG_IFD_THREAD_SAFE: return PutByte(Length, Value, 1);
    case TAG_IFD_SLOTS_NUMBER: return PutByte(Length, Value, 1);
    case TAG_IFD_SLOT_THREAD_SAFE: return PutByte(Length, Value, 0);
    case TAG_IFD_POLLING_THREAD_KILLABLE: return PutByte(Length, Value, 0);
    case TAG_IFD_DEVICE_REMOVED: return PutByte(Length, Value, 1);
    case TAG_IFD_POLLING_THREAD_WITH_TIMEOUT: return PutFunction(Length, Value, &RigWaitEvent);
    case TAG_IFD_STOP_POLLING_THREAD: return PutFunction(Length, Value, &RigStopPolling);
    default: break;
  }
  if (!Length) return IFD_COMMUNICATION_ERROR;
  std::vector<uint8_t> value;
  RESPONSECODE rc = Call(Lun, Op::GetCapability, Tag, 0, nullptr, 0, &value);
  if (rc != IFD_SUCCESS) return rc;
  if (value.size() > *Length || (!Value && !value.empty())) return IFD_ERROR_INSUFFICIENT_BUFFER;
  if (!value.empty()) std::memcpy(Value, value.data(), value.size());
  *Length = static_cast<DWORD>(value.size());
  return IFD_SUCCESS;
} catch (...) {
  return IFD_COMMUNICATION_ERROR;
}

RESPONSECODE IFDHSetCapabilities(DWORD Lun, DWORD Tag, DWORD, PUCHAR) {
  if (Tag == TAG_IFD_DEVICE_REMOVED) {
    // The device was unplugged; pcscd closes the channel next.
    if (auto ch = Find(Lun)) ch->removed = true;
    return IFD_SUCCESS;
  }
  return IFD_ERROR_TAG;
}

RESPONSECODE IFDHSetProtocolParameters(DWORD, DWORD, UCHAR, UCHAR, UCHAR, UCHAR) { return IFD_SUCCESS; }

RESPONSECODE IFDHPowerICC(DWORD Lun, DWORD Action, PUCHAR Atr, PDWORD AtrLength) try {
  std::vector<uint8_t> atr;
  RESPONSECODE rc = Call(Lun, Op::Power, Action, 0, nullptr, 0, &atr);
  if (AtrLength) {
    if (rc != IFD_SUCCESS || Action == IFD_POWER_DOWN) {
      *AtrLength = 0;
    } else {
      size_t n = std::min<size_t>(atr.size(), std::min<size_t>(*AtrLength, MAX_ATR_SIZE));
      if (Atr && n) std::memcpy(Atr, atr.data(), n);
      *AtrLength = static_cast<DWORD>(n);
    }
  }
  return rc;
} catch (...) {
  return IFD_COMMUNICATION_ERROR;
}

RESPONSECODE IFDHTransmitToICC(DWORD Lun, SCARD_IO_HEADER SendPci, PUCHAR TxBuffer, DWORD TxLength,
                               PUCHAR RxBuffer, PDWORD RxLength, PSCARD_IO_HEADER RecvPci) try {
  if (!RxLength) return IFD_COMMUNICATION_ERROR;
  std::vector<uint8_t> reply;
  RESPONSECODE rc = Call(Lun, Op::Transmit, *RxLength, 0, TxBuffer, TxBuffer ? TxLength : 0, &reply);
  if (rc != IFD_SUCCESS) {
    *RxLength = 0;
    return rc;
  }
  if (reply.size() > *RxLength || (!RxBuffer && !reply.empty())) {
    *RxLength = 0;
    return IFD_ERROR_INSUFFICIENT_BUFFER;
  }
  if (!reply.empty()) std::memcpy(RxBuffer, reply.data(), reply.size());
  *RxLength = static_cast<DWORD>(reply.size());
  if (RecvPci) RecvPci->Protocol = SendPci.Protocol;
  return IFD_SUCCESS;
} catch (...) {
  return IFD_COMMUNICATION_ERROR;
}

RESPONSECODE IFDHControl(DWORD Lun, DWORD dwControlCode, PUCHAR TxBuffer, DWORD TxLength, PUCHAR RxBuffer,
                         DWORD RxLength, LPDWORD pdwBytesReturned) try {
  std::vector<uint8_t> out;
  if (pdwBytesReturned) *pdwBytesReturned = 0;
  RESPONSECODE rc = Call(Lun, Op::Control, dwControlCode, RxLength, TxBuffer, TxBuffer ? TxLength : 0, &out);
  if (rc != IFD_SUCCESS) return rc;
  if (out.size() > RxLength || (!RxBuffer && !out.empty())) return IFD_ERROR_INSUFFICIENT_BUFFER;
  if (!out.empty()) std::memcpy(RxBuffer, out.data(), out.size());
  if (pdwBytesReturned) *pdwBytesReturned = static_cast<DWORD>(out.size());
  return IFD_SUCCESS;
} catch (...) {
  return IFD_COMMUNICATION_ERROR;
}

RESPONSECODE IFDHICCPresence(DWORD Lun) try {
  std::vector<uint8_t> none;
  uint32_t fromPoller = 1;
  if (auto ch = Find(Lun)) {
    std::lock_guard<std::mutex> lock(ch->pollerMutex);
    fromPoller = !ch->pollerKnown || ch->poller == std::this_thread::get_id();
  }
  return Call(Lun, Op::Presence, fromPoller, 0, nullptr, 0, &none);
} catch (...) {
  return IFD_COMMUNICATION_ERROR;
}

}  // extern "C"
