// Tells the rig daemon about every connection request pcscd receives, before
// pcscd decides on it.
//
// pcscd (run at debug level by the rig) logs "Attempting Connect to READER
// using protocol: N" from the thread that serves the client, right before it
// checks whether the reader is available. That log call formats its text
// through __vsnprintf_chk, which this preloaded library provides in front of
// the C library's. The hook sends the reader name to the daemon and waits for
// its answer: the daemon first brings pcscd's view of the device up to date
// (a device that refuses connections has its reader marked unavailable, one
// whose refusals are used up has it available again), so the attempt meets
// exactly the state the device's faults ask for.
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "BusWire.h"

namespace {

std::mutex g_mutex;
int g_fd = -1;

void NotifyConnect(const char* reader) {
  const char* dir = std::getenv("RIG_DIR");
  if (!dir || !reader) return;
  std::lock_guard<std::mutex> lock(g_mutex);
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (g_fd < 0) {
      g_fd = rig::wire::ConnectUnix(std::string(dir) + "/bus.sock");
      if (g_fd < 0) return;
      timeval tv{5, 0};
      setsockopt(g_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      std::vector<uint8_t> none;
      int32_t rc = 0;
      if (!rig::wire::SendRequest(g_fd, rig::wire::Op::Attach,
                                  static_cast<uint32_t>(rig::wire::Role::Observer), 0, nullptr, 0) ||
          !rig::wire::RecvReply(g_fd, &rc, &none)) {
        close(g_fd);
        g_fd = -1;
        return;
      }
    }
    std::vector<uint8_t> reply;
    int32_t rc = 0;
    if (rig::wire::SendRequest(g_fd, rig::wire::Op::ConnectAttempt, 0, 0,
                               reinterpret_cast<const uint8_t*>(reader), std::strlen(reader)) &&
        rig::wire::RecvReply(g_fd, &rc, &reply))
      return;
    // The daemon went away or restarted its socket: try a fresh connection once.
    close(g_fd);
    g_fd = -1;
  }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int __vsnprintf_chk(char* s, size_t maxlen, int /*flag*/,
                                                                    size_t slen, const char* format,
                                                                    va_list args) {
  if (slen < maxlen) std::abort();  // what the C library's checked variant does
  if (format && std::strstr(format, "Attempting Connect to %s")) {
    // pcscd's format is "%s:%d:%s() Attempting Connect to %s using protocol: %ld".
    va_list copy;
    va_copy(copy, args);
    (void)va_arg(copy, const char*);
    (void)va_arg(copy, int);
    (void)va_arg(copy, const char*);
    const char* reader = va_arg(copy, const char*);
    va_end(copy);
    NotifyConnect(reader);
  }
  return std::vsnprintf(s, maxlen, format, args);
}
