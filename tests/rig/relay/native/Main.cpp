// rig-relay: serves the stand-in winscard.dll of Windows programs under Wine
// with the PC/SC service of this machine (the rig's pcscd when
// PCSCLITE_CSOCK_NAME names its socket).
//
//   rig-relay [--port N] [--pid-file FILE] [--trace] [--raw] [--refuse-while-stopped]
//
// The relay behaves as the Windows smart-card service (RelayService): it
// stops when the last reader goes and when pcscd restarts, and the contexts
// of the stopped service answer SCARD_E_SERVICE_STOPPED. --raw (or
// RIG_RELAY_RAW=1) passes pcsc-lite's behaviour through instead.
// --refuse-while-stopped (or RIG_RELAY_REFUSE_STOPPED=1): while the service is
// stopped, new contexts are refused with SCARD_E_NO_SERVICE, and a program
// waits for SCardAccessStartedEvent's event.
//
// The port defaults to $RIG_RELAY_PORT, else 35963; the relay listens on
// 127.0.0.1 only. The pid file is written once the port is open (callers wait
// for it) and removed on exit. SIGTERM, SIGINT or SIGHUP stop the relay: it
// cancels the waits in progress, closes every connection, releases every
// context and exits 0.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>
#include <string>

#include "relay/native/NativePcsc.h"
#include "relay/native/RelayListener.h"
#include "relay/native/RelayService.h"
#include "relay/native/ServiceMonitor.h"

namespace {

rig::relay::RelayListener* gListener = nullptr;

void OnSignal(int) {
  if (gListener) gListener->Stop();
}

void Log(const std::string& line) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm local{};
  localtime_r(&ts.tv_sec, &local);
  std::fprintf(stderr, "%02d:%02d:%02d.%03ld rig-relay: %s\n", local.tm_hour, local.tm_min, local.tm_sec,
               ts.tv_nsec / 1000000, line.c_str());
}

int Usage() {
  std::fprintf(stderr, "usage: rig-relay [--port N] [--pid-file FILE] [--trace] [--raw] [--refuse-while-stopped]\n");
  return 2;
}

bool ParsePort(const char* text, uint16_t* port) {
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (!text[0] || *end || v < 1 || v > 65535) return false;
  *port = static_cast<uint16_t>(v);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace rig::relay;
  uint16_t port = kDefaultPort;
  if (const char* env = std::getenv(kPortVariable); env && *env && !ParsePort(env, &port)) {
    std::fprintf(stderr, "rig-relay: %s=%s is not a port\n", kPortVariable, env);
    return 2;
  }
  std::string pidFile;
  bool trace = false;
  bool raw = false;
  if (const char* env = std::getenv("RIG_RELAY_RAW"); env && *env && std::strcmp(env, "0") != 0) raw = true;
  bool refuse = false;
  if (const char* env = std::getenv("RIG_RELAY_REFUSE_STOPPED"); env && *env && std::strcmp(env, "0") != 0)
    refuse = true;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--port" && i + 1 < argc) {
      if (!ParsePort(argv[++i], &port)) return Usage();
    } else if (a == "--pid-file" && i + 1 < argc) {
      pidFile = argv[++i];
    } else if (a == "--trace") {
      trace = true;
    } else if (a == "--raw") {
      raw = true;
    } else if (a == "--refuse-while-stopped") {
      refuse = true;
    } else {
      return Usage();
    }
  }

  const auto pcsc = PcscLite();
  RelayService service(*pcsc, Log, trace,
                       raw ? RelayService::ServiceMode::Raw : RelayService::ServiceMode::Windows);
  service.SetRefuseContextsWhileStopped(refuse);
  ServiceMonitor monitor(*pcsc, service, Log);
  RelayListener listener(service, Log);
  std::string error;
  if (!listener.Listen(port, &error)) {
    Log("cannot listen on " + error);
    return 1;
  }

  gListener = &listener;
  struct sigaction sa{};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &sa, nullptr);

  if (!pidFile.empty()) {
    const std::string tmp = pidFile + ".tmp";
    std::ofstream(tmp) << getpid() << "\n";
    if (std::rename(tmp.c_str(), pidFile.c_str()) != 0) {
      Log("cannot write " + pidFile);
      return 1;
    }
  }
  const char* socketName = std::getenv("PCSCLITE_CSOCK_NAME");
  Log("listening on 127.0.0.1:" + std::to_string(listener.Port()) + ", pcscd at " +
      (socketName ? socketName : "the default socket") +
      (raw      ? ", raw pcsc-lite service"
       : refuse ? ", Windows service (stops without readers, refuses new contexts while stopped)"
                : ", Windows service (stops without readers)"));
  if (!raw) monitor.Start();

  const bool clean = listener.Run();
  monitor.Stop();
  if (!pidFile.empty()) std::remove(pidFile.c_str());
  if (!clean) {
    Log("stopped; some calls were still running in pcsc-lite");
    std::fflush(stderr);
    _exit(0);
  }
  Log("stopped");
  return 0;
}
