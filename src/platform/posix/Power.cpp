// The power on Linux: the power-supply class in sysfs, and the login
// manager's inhibitor lock through the system bus.
//
// The bus is reached through sd-bus, from libsystemd.so.0 loaded at run time:
// one method call with a format string and one read of the answer's file
// descriptor (six entry points, no message building), and the library is on
// every machine where the login manager it talks to runs. Loading it at run
// time keeps the program's dependencies at the C library: a machine without
// it, without a system bus or without a login manager takes no inhibitor and
// the flash goes on.
#include "platform/Power.h"

#include <fcntl.h>
#include <unistd.h>

#include <mutex>

#include "platform/DynLib.h"

namespace rf {
namespace {

// sd-bus's public error record (sd-bus.h, stable since the library's first release).
struct SdBusError {
  const char* name;
  const char* message;
  int needFree;
};
using SdBusOpenSystem = int (*)(void** bus);
using SdBusCallMethod = int (*)(void* bus, const char* destination, const char* path, const char* interface,
                                const char* member, SdBusError* error, void** reply, const char* types, ...);
using SdBusMessageRead = int (*)(void* message, const char* types, ...);
using SdBusMessageUnref = void* (*)(void* message);
using SdBusErrorFree = void (*)(SdBusError* error);
using SdBusFlushCloseUnref = void* (*)(void* bus);
using SdBusSetMethodCallTimeout = int (*)(void* bus, uint64_t usec);

constexpr char kInhibitWhat[] = "shutdown:sleep:handle-lid-switch";
constexpr char kInhibitWho[] = "reflasher";
constexpr char kInhibitMode[] = "block";
// A bus that does not answer must not keep a flash waiting long.
constexpr uint64_t kCallTimeoutUs = 5'000'000;

// Takes the inhibitor; its file descriptor holds it until closed. -1 with
// the reason in detail when none was taken.
int TakeInhibitor(const std::string& why, std::string& detail) {
  LibHandle lib = LoadSystemLibrary("libsystemd.so.0");
  if (!lib) {
    detail = "libsystemd.so.0 not found";
    return -1;
  }
  const auto open = reinterpret_cast<SdBusOpenSystem>(LibSymbol(lib, "sd_bus_open_system"));
  const auto call = reinterpret_cast<SdBusCallMethod>(LibSymbol(lib, "sd_bus_call_method"));
  const auto read = reinterpret_cast<SdBusMessageRead>(LibSymbol(lib, "sd_bus_message_read"));
  const auto unrefMessage = reinterpret_cast<SdBusMessageUnref>(LibSymbol(lib, "sd_bus_message_unref"));
  const auto freeError = reinterpret_cast<SdBusErrorFree>(LibSymbol(lib, "sd_bus_error_free"));
  const auto close = reinterpret_cast<SdBusFlushCloseUnref>(LibSymbol(lib, "sd_bus_flush_close_unref"));
  const auto setTimeout = reinterpret_cast<SdBusSetMethodCallTimeout>(LibSymbol(lib, "sd_bus_set_method_call_timeout"));
  if (!open || !call || !read || !unrefMessage || !freeError || !close) {
    FreeSystemLibrary(lib);
    detail = "libsystemd.so.0 without sd-bus";
    return -1;
  }
  int fd = -1;
  void* bus = nullptr;
  const int opened = open(&bus);
  if (opened < 0 || !bus) {
    detail = "no system bus";
  } else {
    if (setTimeout) setTimeout(bus, kCallTimeoutUs);
    SdBusError error{nullptr, nullptr, 0};
    void* reply = nullptr;
    const int called = call(bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                            "Inhibit", &error, &reply, "ssss", kInhibitWhat, kInhibitWho, why.c_str(), kInhibitMode);
    if (called < 0) {
      detail = std::string("no login manager: ") + (error.name ? error.name : "call failed");
    } else {
      int lockFd = -1;
      // The descriptor belongs to the reply: a copy outlives it.
      if (read(reply, "h", &lockFd) >= 0 && lockFd >= 0) fd = fcntl(lockFd, F_DUPFD_CLOEXEC, 3);
      if (fd < 0) detail = "no inhibitor descriptor in the answer";
    }
    if (reply) unrefMessage(reply);
    freeError(&error);
    close(bus);
  }
  FreeSystemLibrary(lib);
  return fd;
}

class TPosixPower : public IPower {
public:
  TPowerState State() override { return PowerStateFromSysfs("/sys/class/power_supply"); }

  THoldResult Hold(const std::string& reason) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (depth_++ > 0) return held_;
    held_ = THoldResult();
    fd_ = TakeInhibitor(reason, held_.Detail);
    held_.Inhibitor = fd_ >= 0;
    return held_;
  }

  void Release() override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (depth_ == 0 || --depth_ > 0) return;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

private:
  std::mutex mutex_;
  int depth_ = 0;
  int fd_ = -1;
  THoldResult held_;
};

}  // namespace

std::shared_ptr<IPower> SystemPower() {
  static const std::shared_ptr<IPower> power = std::make_shared<TPosixPower>();
  return power;
}

void SetSessionWindow(void*) {}

}  // namespace rf
