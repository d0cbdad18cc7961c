// What the operating system says about itself, as raw data: the Windows side
// fills the record from the version API, the registry and the system metrics,
// and the program decides what the values mean.
#pragma once
#include <cstdint>
#include <string>

namespace rf {

struct WindowsVersionInfo {
  // The basic version record (GetVersionExA, record size 148) could be read.
  bool valid = false;
  uint32_t platformId = 0;  // 0 Win32s, 1 Windows 9x, 2 Windows NT
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t build = 0;       // as reported; only the low 16 bits count
  std::string servicePack;  // the record's service pack text, UTF-8

  // The extended record (size 156) replaced the fields above and added these.
  bool hasExtended = false;
  uint16_t servicePackMajor = 0;
  uint16_t servicePackMinor = 0;
  uint16_t suiteMask = 0;
  uint8_t productType = 0;  // 1 workstation, 2 domain controller, 3 server

  int mediaCenterMetric = 0;  // GetSystemMetrics(SM_MEDIACENTER = 87)
  int tabletMetric = 0;       // GetSystemMetrics(SM_TABLETPC = 86)

  bool hasIsWow64Process = false;  // exported by kernel32
  bool isWow64 = false;            // the call succeeded and reported true

  bool hasGetProductInfo = false;  // exported by kernel32
  uint32_t productInfo = 0;        // its answer for the version above; 0 when it failed

  bool hasProductName = false;     // HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion
  std::string productName;         // its "ProductName", UTF-8
};

// Windows: fills info and returns info.valid. Other systems: false.
bool ReadWindowsVersion(WindowsVersionInfo& info);

// POSIX: the text of /etc/os-release (empty when it cannot be read).
// Windows: empty.
std::string ReadOsRelease();

}  // namespace rf
