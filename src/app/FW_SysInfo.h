// The system description: the text after "OS = " in the log header.
#pragma once
#include <cstdint>
#include <string>

#include "platform/OsVersion.h"

namespace rf {

// What the program makes of the Windows version record.
struct TOSInfo {
  int OSProduct = 0;  // 0 = not recognised; see OSProductName
  uint32_t Platform = 0;
  uint32_t Major = 0;
  uint32_t Minor = 0;
  uint32_t Build = 0;       // low 16 bits only
  std::string ServicePack;  // empty unless it begins with "Service Pack"
  uint16_t SuiteMask = 0;
  uint8_t ProductType = 0;
  bool Server = false;
  bool Home = false;
  bool MediaCenter = false;
  bool Tablet = false;
  bool Is64Bit = false;   // the 32-bit program runs on 64-bit Windows
  uint32_t Edition = 0;   // GetProductInfo's product type; 0 without it
};

// Classifies a version record (OSProduct, edition flags, 64-bit, edition).
TOSInfo AnalyseWindowsVersion(const WindowsVersionInfo& version);

// "Microsoft Windows " + name part [+ ", " + service pack]; empty for OSProduct 0.
std::string DescribeWindows(const TOSInfo& os);

// The edition text of a GetProductInfo product type; empty when not listed.
std::string EditionText(uint32_t edition);

// The PRETTY_NAME of an os-release text, unquoted; empty when absent.
std::string OsReleasePrettyName(const std::string& osRelease);

// The description of the system the program runs on, computed on the first
// call: Windows from its version record, other systems from /etc/os-release.
const std::string& GetOSDescription();

}  // namespace rf
