#include "relay/winscard/RelayClient.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <cstdlib>

namespace rig::relay {
namespace {

uint16_t RelayPort() {
  char text[16];
  const DWORD n = GetEnvironmentVariableA(kPortVariable, text, sizeof text);
  if (n == 0 || n >= sizeof text) return kDefaultPort;
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  return (*end == 0 && v > 0 && v < 65536) ? static_cast<uint16_t>(v) : kDefaultPort;
}

bool SendAll(SOCKET s, const Bytes& b) {
  size_t done = 0;
  while (done < b.size()) {
    const int put = send(s, reinterpret_cast<const char*>(b.data() + done), static_cast<int>(b.size() - done), 0);
    if (put <= 0) return false;
    done += static_cast<size_t>(put);
  }
  return true;
}

bool RecvAll(SOCKET s, uint8_t* p, size_t n) {
  while (n > 0) {
    const int got = recv(s, reinterpret_cast<char*>(p), static_cast<int>(n), 0);
    if (got <= 0) return false;
    p += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

// One request/answer exchange; false when the connection failed.
bool Exchange(SOCKET s, const Bytes& frame, Bytes* answer) {
  uint8_t header[4];
  uint32_t length = 0;
  if (!SendAll(s, frame) || !RecvAll(s, header, sizeof header) || !PayloadLength(header, &length)) return false;
  answer->assign(length, 0);
  return RecvAll(s, answer->data(), length);
}

}  // namespace

RelayClient& RelayClient::Instance() {
  // Never destroyed: at process exit the sockets close with the process.
  static RelayClient* client = new RelayClient();
  return *client;
}

RelayClient::RelayClient() {
  LARGE_INTEGER counter;
  QueryPerformanceCounter(&counter);
  session_ = (static_cast<uint64_t>(GetCurrentProcessId()) << 32) ^ static_cast<uint64_t>(counter.QuadPart) ^
             reinterpret_cast<uintptr_t>(this);
}

uint32_t RelayClient::Open(Socket* out) {
  {
    std::lock_guard lock(mutex_);
    if (!started_) {
      WSADATA data;
      if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return win::kNoService;
      started_ = true;
    }
  }
  const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return win::kNoService;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(RelayPort());
  BOOL one = TRUE;
  Bytes answer;
  if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one) != 0 ||
      !Exchange(s,
                Writer(Op::Hello)
                    .U32(kMagic)
                    .U32(kVersion)
                    .U64(session_)
                    .U32(GetCurrentProcessId())
                    .U32(sizeof(void*) * 8)
                    .Frame(),
                &answer) ||
      Reader(answer).U32() != win::kSuccess) {
    closesocket(s);
    return win::kNoService;
  }
  *out = s;
  return win::kSuccess;
}

uint32_t RelayClient::Call(const Writer& request, Bytes* answer) {
  Socket s = 0;
  {
    std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      s = idle_.back();
      idle_.pop_back();
    }
  }
  if (!s) {
    const uint32_t opened = Open(&s);
    if (opened != win::kSuccess) return opened;
  }
  if (!Exchange(static_cast<SOCKET>(s), request.Frame(), answer)) {
    closesocket(static_cast<SOCKET>(s));
    return win::kServiceStopped;
  }
  std::lock_guard lock(mutex_);
  idle_.push_back(s);
  return win::kSuccess;
}

void RelayClient::CloseAll() {
  std::lock_guard lock(mutex_);
  for (const Socket s : idle_) closesocket(static_cast<SOCKET>(s));
  idle_.clear();
  // No WSACleanup: this runs inside DllMain, where Winsock must not be torn down.
}

}  // namespace rig::relay
