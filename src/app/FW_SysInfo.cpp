#include "app/FW_SysInfo.h"

#include <algorithm>
#include <iterator>

namespace rf {
namespace {

constexpr uint32_t kPlatformWin32s = 0;
constexpr uint32_t kPlatformWindows9x = 1;
constexpr uint32_t kPlatformWindowsNT = 2;

constexpr uint16_t kSuiteEnterprise = 0x0002;
constexpr uint16_t kSuiteEmbeddedNT = 0x0040;
constexpr uint16_t kSuiteDatacenter = 0x0080;
constexpr uint16_t kSuitePersonal = 0x0200;
constexpr uint16_t kSuiteBlade = 0x0400;
constexpr uint16_t kSuiteComputeServer = 0x4000;

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

int Windows9xProduct(const TOSInfo& os, const std::string& rawServicePack) {
  if (os.Major != 4) return 0;
  if (os.Minor >= 90) return 10;  // Me
  if (os.Minor == 10) {
    if (os.Build == 2222) return 9;
    if (os.Build >= 1999 && os.Build <= 2182) return 8;
    return 7;
  }
  if (os.Minor == 3) {
    if (os.Build < 1214) return 5;
    return rawServicePack == "B" ? 5 : 6;
  }
  if (os.Minor == 0) {
    if (os.Build == 1111) return 4;
    if (os.Build >= 950 && os.Build <= 1080) return 3;
    return 2;
  }
  return 0;
}

int WindowsNTProduct(const TOSInfo& os, const WindowsVersionInfo& version) {
  switch (os.Major) {
    case 3: return 11;
    case 4: return 12;
    case 5:
      if (os.Minor == 0) return 13;
      if (os.Minor == 1) return 14;
      if (os.Minor == 2) {
        if (!os.Server) return 14;  // XP x64
        const bool r2 = version.hasProductName && version.productName.find(" R2") != std::string::npos;
        return r2 ? 16 : 15;
      }
      return 0;
    case 6:
      if (os.Minor == 0) return os.Server ? 19 : 18;
      if (os.Minor == 1) return os.Server ? 21 : 20;
      if (os.Minor == 2) return 22;
      return 23;
    case 10:
      // Windows 10 and 11 share version 10.0 and tell each other apart by
      // their build number, as the servers of those years do. A server
      // build after the last one known is a version the program cannot
      // name yet.
      if (os.Minor != 0) return 0;
      if (!os.Server) return os.Build >= 22000 ? 25 : 24;
      if (os.Build > 26100) return 0;
      if (os.Build == 26100) return 29;
      if (os.Build >= 20348) return 28;
      if (os.Build >= 17763) return 27;
      return 26;
    default: return 0;
  }
}

std::string Server2003Edition(const TOSInfo& os) {
  if (os.SuiteMask & kSuiteDatacenter) return ", Datacenter Edition";
  if (os.SuiteMask & kSuiteComputeServer) return ", Compute Cluster Edition";
  if (os.SuiteMask & kSuiteEnterprise) return ", Enterprise Edition";
  if (os.SuiteMask & kSuiteBlade) return ", Web Edition";
  return ", Standard Edition";
}

std::string X64(const TOSInfo& os) { return os.Is64Bit ? " x64" : ""; }

std::string NamePart(const TOSInfo& os) {
  switch (os.OSProduct) {
    case 1: return "3.xx";
    case 2: return "95";
    case 3: return "95 SP1";
    case 4: return "95 OSR 2";
    case 5: return "95 OSR 2.1";
    case 6: return "95 OSR 2.5";
    case 7: return "98";
    case 8: return "98 SP1";
    case 9: return "98 SE";
    case 10: return "Me";
    case 11: return "NT 3.51";
    case 12:
      if (!os.Server) return "NT 4.0";
      return (os.SuiteMask & kSuiteEnterprise) ? "Server 4.0, Enterprise Edition" : "Server 4.0";
    case 13:
      if (!os.Server) return "2000";
      if (os.SuiteMask & kSuiteDatacenter) return "2000 Datacenter Server";
      if (os.SuiteMask & kSuiteEnterprise) return "2000 Advanced Server";
      return "2000 Server";
    case 14: {
      std::string name = "XP" + X64(os);
      if (os.Home) return name + ", Home Edition";
      if (os.MediaCenter) return name + ", Media Center Edition";
      if (os.Tablet) return name + ", Tablet PC Edition";
      if (os.SuiteMask & kSuiteEmbeddedNT) return name + " Embedded";
      return name + ", Professional Edition";
    }
    case 15: return "Server 2003" + X64(os) + Server2003Edition(os);
    case 16: return "Server 2003 R2" + X64(os) + Server2003Edition(os);
    default: break;
  }
  static const char* const kLaterNames[] = {"Vista",       "Server 2008", "7",           "Server 2008 R2", "8", "8.1",
                                            "10",          "11",          "Server 2016", "Server 2019",    "Server 2022",
                                            "Server 2025"};
  if (os.OSProduct >= 18 && os.OSProduct <= 29) {
    std::string name = kLaterNames[os.OSProduct - 18] + X64(os);
    const std::string edition = EditionText(os.Edition);
    if (!edition.empty()) name += ", " + edition;
    return name;
  }
  return std::string();
}

struct EditionRow {
  uint32_t number;
  const char* text;
};

constexpr EditionRow kEditions[] = {
    {1, "Ultimate Edition"},
    {2, "Home Basic Edition"},
    {3, "Home Premium Edition"},
    {4, "Enterprise Edition"},
    {5, "Home Basic Edition"},
    {6, "Business Edition"},
    {7, "Server Standard Edition (full installation)"},
    {8, "Server Datacenter Edition (full installation)"},
    {9, "Small Business Server"},
    {10, "Server Enterprise Edition (full installation)"},
    {11, "Starter Edition"},
    {12, "Server Datacenter Edition (core installation)"},
    {13, "Server Standard Edition (core installation)"},
    {14, "Server Enterprise Edition (core installation)"},
    {15, "Server Enterprise Edition for Itanium-based Systems"},
    {16, "Business Edition"},
    {17, "Web Server Edition"},
    {18, "Cluster Server Edition"},
    {19, "Home Server Edition"},
    {20, "Storage Server Express Edition"},
    {21, "Storage Server Standard Edition"},
    {22, "Storage Server Workgroup Edition"},
    {23, "Storage Server Enterprise Edition"},
    {24, "Server for Small Business Edition"},
    {25, "Small Business Server Premium Edition"},
    {26, "Home Premium Edition"},
    {27, "Enterprise Edition"},
    {28, "Ultimate Edition"},
    {29, "Web Server (core installation)"},
    {30, "Windows Essential Business Server Management Server"},
    {31, "Windows Essential Business Server Security Server"},
    {32, "Windows Essential Business Server Messaging Server"},
    {33, "Server Foundation"},
    {35, "Windows Server 2008 without Hyper-V for Windows Essential Server Solutions"},
    {36, "Server Standard without Hyper-V (full installation)"},
    {37, "Server Datacenter without Hyper-V (full installation)"},
    {38, "Server Enterprise without Hyper-V (full installation)"},
    {39, "Server Datacenter without Hyper-V (core installation)"},
    {40, "Server Standard without Hyper-V (core installation)"},
    {41, "Server Enterprise without Hyper-V (core installation)"},
    {42, "Microsoft Hyper-V Server"},
    {47, "Starter N"},
    {48, "Professional"},
    {49, "Professional N"},
    {66, "Starter E"},
    {67, "Home Basic E"},
    {68, "Home Premium E"},
    {69, "Professional E"},
    {70, "Enterprise E"},
    {71, "Ultimate E"},
};

// One value of an os-release line: a double-quoted text (with backslash
// escapes), a single-quoted text, or a bare word.
std::string Unquote(const std::string& value) {
  if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') return value.substr(1, value.size() - 2);
  if (value.empty() || value.front() != '"') return value;
  std::string text;
  for (size_t i = 1; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '"') break;
    if (c == '\\' && i + 1 < value.size()) {
      text += value[++i];
      continue;
    }
    text += c;
  }
  return text;
}

}  // namespace

std::string EditionText(uint32_t edition) {
  const auto row = std::find_if(std::begin(kEditions), std::end(kEditions),
                                [edition](const EditionRow& r) { return r.number == edition; });
  return row == std::end(kEditions) ? std::string() : std::string(row->text);
}

TOSInfo AnalyseWindowsVersion(const WindowsVersionInfo& version) {
  TOSInfo os;
  if (!version.valid) return os;
  os.Platform = version.platformId;
  os.Major = version.major;
  os.Minor = version.minor;
  os.Build = version.build & 0xFFFFu;
  if (version.hasExtended) {
    os.SuiteMask = version.suiteMask;
    os.ProductType = version.productType;
  }

  switch (os.Platform) {
    case kPlatformWin32s: os.OSProduct = 1; break;
    case kPlatformWindows9x: os.OSProduct = Windows9xProduct(os, version.servicePack); break;
    case kPlatformWindowsNT:
      os.Server = os.ProductType != 1;
      os.OSProduct = WindowsNTProduct(os, version);
      break;
    default: os.OSProduct = 0; break;
  }

  // Only a real service pack is worth naming; 9x systems put other letters here.
  if (StartsWith(version.servicePack, "Service Pack")) os.ServicePack = version.servicePack;

  if (os.Platform == kPlatformWindowsNT) {
    if (os.Major >= 5 && os.Minor > 0) {
      os.Home = (os.SuiteMask & kSuitePersonal) != 0;
      if (!os.Home) os.MediaCenter = version.mediaCenterMetric != 0;
      if (!os.Home && !os.MediaCenter) os.Tablet = version.tabletMetric != 0;
    }
    if ((os.Major == 5 && os.Minor >= 1) || os.Major >= 6)
      os.Is64Bit = version.hasIsWow64Process && version.isWow64;
    if (os.Major >= 6 && version.hasGetProductInfo) os.Edition = version.productInfo;
  }
  return os;
}

std::string DescribeWindows(const TOSInfo& os) {
  if (os.OSProduct == 0) return std::string();
  const std::string name = NamePart(os);
  if (name.empty()) return std::string();
  std::string text = "Microsoft Windows " + name;
  if (!os.ServicePack.empty()) text += ", " + os.ServicePack;
  return text;
}

std::string OsReleasePrettyName(const std::string& osRelease) {
  size_t start = 0;
  while (start < osRelease.size()) {
    size_t end = osRelease.find('\n', start);
    if (end == std::string::npos) end = osRelease.size();
    std::string line = osRelease.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (StartsWith(line, "PRETTY_NAME=")) return Unquote(line.substr(12));
    start = end + 1;
  }
  return std::string();
}

const std::string& GetOSDescription() {
  static const std::string description = [] {
    WindowsVersionInfo version;
    if (ReadWindowsVersion(version)) return DescribeWindows(AnalyseWindowsVersion(version));
    // Not Windows (or its version record could not be read, when this is empty too).
    return OsReleasePrettyName(ReadOsRelease());
  }();
  return description;
}

}  // namespace rf
