// A stand-in for libudev.so.1 inside the rig's pcscd (loaded with LD_PRELOAD).
// It offers exactly the 21 functions pcscd's hot-plug code calls and makes the
// rig's simulated bus look like USB to it:
//  - scanning lists the files of $RIG_DIR/bus, one per present USB interface;
//  - the monitor's descriptor is $RIG_DIR/udev.fifo, where the rig daemon
//    writes one "add ..." or "remove ..." line per event (see UdevLine.h).
// Everything pcscd asks of a device comes from that line: idVendor,
// idProduct, serial, ... of the USB device, bInterfaceNumber and interface of
// the interface, and the device node that pcscd hands to the IFD handler.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "UdevLine.h"

#define RIG_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::string RigDir() {
  const char* dir = std::getenv("RIG_DIR");
  return dir ? dir : "";
}

}  // namespace

struct udev {
  int refs = 1;
};

struct udev_list_entry {
  std::string name;
  udev_list_entry* next = nullptr;
};

struct udev_enumerate {
  int refs = 1;
  bool usb = false;
  std::vector<std::unique_ptr<udev_list_entry>> entries;
};

struct udev_device {
  int refs = 1;
  std::string sysname;
  std::string action;
  std::string devnode;
  bool isInterface = false;
  std::map<std::string, std::string> attrs;
  std::unique_ptr<udev_device> parent;  // the USB device of an interface
};

struct udev_monitor {
  int fd = -1;
  bool enabled = false;
};

namespace {

// Builds the interface and its parent USB device from one line.
udev_device* DeviceFromLine(const rig::UdevLine& line) {
  auto iface = std::make_unique<udev_device>();
  iface->sysname = line.sysname;
  iface->action = line.action;
  iface->isInterface = true;
  auto usb = std::make_unique<udev_device>();
  usb->sysname = line.sysname + "-usb";
  for (const auto& [k, v] : line.attrs) {
    if (k == "devnode")
      usb->devnode = v;
    else if (rig::UdevLine::IsInterfaceKey(k))
      iface->attrs[k] = v;
    else
      usb->attrs[k] = v;
  }
  iface->parent = std::move(usb);
  return iface.release();
}

bool ReadFileLine(const std::string& path, std::string* line) {
  std::ifstream in(path);
  return static_cast<bool>(std::getline(in, *line));
}

}  // namespace

RIG_EXPORT udev* udev_new(void) { return new udev; }

RIG_EXPORT udev* udev_unref(udev* u) {
  if (u && --u->refs == 0) delete u;
  return nullptr;
}

RIG_EXPORT udev_enumerate* udev_enumerate_new(udev* u) {
  if (!u) return nullptr;
  return new udev_enumerate;
}

RIG_EXPORT int udev_enumerate_add_match_subsystem(udev_enumerate* e, const char* subsystem) {
  if (!e || !subsystem) return -EINVAL;
  if (std::strcmp(subsystem, "usb") == 0) e->usb = true;
  return 0;
}

RIG_EXPORT int udev_enumerate_scan_devices(udev_enumerate* e) {
  if (!e) return -EINVAL;
  e->entries.clear();
  if (!e->usb || RigDir().empty()) return 0;
  std::string busDir = RigDir() + "/bus";
  DIR* dir = opendir(busDir.c_str());
  if (!dir) return 0;
  // In the order the devices arrived, as the kernel would list them.
  std::vector<std::pair<long long, std::string>> names;
  while (dirent* d = readdir(dir)) {
    struct stat st{};
    if (!rig::IsSafeName(d->d_name) || stat((busDir + "/" + d->d_name).c_str(), &st) != 0) continue;
    names.emplace_back(static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec, d->d_name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  for (const auto& [when, name] : names) {
    auto entry = std::make_unique<udev_list_entry>();
    entry->name = busDir + "/" + name;
    if (!e->entries.empty()) e->entries.back()->next = entry.get();
    e->entries.push_back(std::move(entry));
  }
  return 0;
}

RIG_EXPORT udev_list_entry* udev_enumerate_get_list_entry(udev_enumerate* e) {
  if (!e || e->entries.empty()) return nullptr;
  return e->entries.front().get();
}

RIG_EXPORT udev_enumerate* udev_enumerate_unref(udev_enumerate* e) {
  if (e && --e->refs == 0) delete e;
  return nullptr;
}

RIG_EXPORT udev_list_entry* udev_list_entry_get_next(udev_list_entry* entry) {
  return entry ? entry->next : nullptr;
}

RIG_EXPORT const char* udev_list_entry_get_name(udev_list_entry* entry) {
  return entry ? entry->name.c_str() : nullptr;
}

// The syspath is a file of the bus folder; a device that left between the
// scan and this call has no file any more and yields NULL, as with udev.
RIG_EXPORT udev_device* udev_device_new_from_syspath(udev* u, const char* syspath) {
  if (!u || !syspath) return nullptr;
  std::string text;
  if (!ReadFileLine(syspath, &text)) return nullptr;
  rig::UdevLine line;
  if (!rig::UdevLine::Parse(text, &line)) return nullptr;
  line.action.clear();
  return DeviceFromLine(line);
}

RIG_EXPORT udev_device* udev_device_unref(udev_device* d) {
  if (d && --d->refs == 0) delete d;
  return nullptr;
}

// Only the interface has a parent, and only the USB device is one.
RIG_EXPORT udev_device* udev_device_get_parent_with_subsystem_devtype(udev_device* d, const char* subsystem,
                                                                    const char* devtype) {
  if (!d || !subsystem || !d->parent) return nullptr;
  if (std::strcmp(subsystem, "usb") != 0) return nullptr;
  if (devtype && std::strcmp(devtype, "usb_device") != 0) return nullptr;
  return d->parent.get();
}

RIG_EXPORT const char* udev_device_get_devnode(udev_device* d) {
  if (!d || d->devnode.empty()) return nullptr;
  return d->devnode.c_str();
}

RIG_EXPORT const char* udev_device_get_sysname(udev_device* d) {
  return d ? d->sysname.c_str() : nullptr;
}

RIG_EXPORT const char* udev_device_get_sysattr_value(udev_device* d, const char* sysattr) {
  if (!d || !sysattr) return nullptr;
  auto it = d->attrs.find(sysattr);
  return it == d->attrs.end() ? nullptr : it->second.c_str();
}

RIG_EXPORT const char* udev_device_get_action(udev_device* d) {
  if (!d || d->action.empty()) return nullptr;
  return d->action.c_str();
}

RIG_EXPORT udev_monitor* udev_monitor_new_from_netlink(udev* u, const char* name) {
  if (!u || !name) return nullptr;
  return new udev_monitor;
}

RIG_EXPORT int udev_monitor_filter_add_match_subsystem_devtype(udev_monitor* m, const char* subsystem,
                                                             const char* /*devtype*/) {
  if (!m || !subsystem) return -EINVAL;
  return 0;
}

// Opens the FIFO for reading and writing: the descriptor then never reports a
// hang-up when the daemon closes its end between events, so pcscd's poll()
// wakes only for data. pcscd calls this before its first scan, so an event
// written while it scans is not lost (a repeated add is ignored by pcscd).
RIG_EXPORT int udev_monitor_enable_receiving(udev_monitor* m) {
  if (!m) return -EINVAL;
  if (m->fd >= 0) return 0;
  if (RigDir().empty()) return -ENOENT;
  std::string fifo = RigDir() + "/udev.fifo";
  m->fd = open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  return m->fd >= 0 ? 0 : -errno;
}

RIG_EXPORT int udev_monitor_get_fd(udev_monitor* m) {
  return m ? m->fd : -EINVAL;
}

// Reads exactly one line, byte by byte, so that further lines stay in the
// pipe and wake pcscd's next poll().
RIG_EXPORT udev_device* udev_monitor_receive_device(udev_monitor* m) {
  if (!m || m->fd < 0) return nullptr;
  std::string text;
  int waits = 0;
  for (;;) {
    char c;
    ssize_t n = read(m->fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      // Lines are written whole (one write below PIPE_BUF); a line cut short
      // comes from a hand-written event and gets a little time to complete.
      if (text.empty() || ++waits > 10) return nullptr;
      pollfd p{m->fd, POLLIN, 0};
      poll(&p, 1, 100);
      continue;
    }
    if (n <= 0) return nullptr;
    if (c == '\n') break;
    text += c;
    if (text.size() > 4096) return nullptr;
  }
  rig::UdevLine line;
  if (!rig::UdevLine::Parse(text, &line) || line.action.empty()) return nullptr;
  return DeviceFromLine(line);
}

// pcscd writes its log to stdout, which the rig sends to a file: keep it
// line-buffered so the log is complete at every moment.
__attribute__((constructor)) static void LineBufferedLog() { std::setvbuf(stdout, nullptr, _IOLBF, 0); }
