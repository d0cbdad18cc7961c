#include <gtest/gtest.h>

#include "app/FW_SysInfo.h"
#include "platform/OsVersion.h"

namespace rf {
namespace {

// Version records as the Windows side would fill them.
WindowsVersionInfo Win9x(uint32_t minor, uint32_t build, const std::string& servicePack = "") {
  WindowsVersionInfo v;
  v.valid = true;
  v.platformId = 1;
  v.major = 4;
  v.minor = minor;
  v.build = (4u << 24) | (minor << 16) | build;  // 9x puts the version in the high word
  v.servicePack = servicePack;
  return v;
}

WindowsVersionInfo NT(uint32_t major, uint32_t minor, uint8_t productType = 1, uint16_t suite = 0,
                      const std::string& servicePack = "") {
  WindowsVersionInfo v;
  v.valid = true;
  v.platformId = 2;
  v.major = major;
  v.minor = minor;
  v.build = 1234;
  v.servicePack = servicePack;
  v.hasExtended = true;
  v.suiteMask = suite;
  v.productType = productType;
  v.hasIsWow64Process = major >= 5;
  v.hasGetProductInfo = major >= 6;
  return v;
}

WindowsVersionInfo WithBuild(WindowsVersionInfo v, uint32_t build) {
  v.build = build;
  return v;
}

WindowsVersionInfo With64Bit(WindowsVersionInfo v) {
  v.isWow64 = true;
  return v;
}
WindowsVersionInfo WithEdition(WindowsVersionInfo v, uint32_t edition) {
  v.productInfo = edition;
  return v;
}
WindowsVersionInfo WithProductName(WindowsVersionInfo v, const std::string& name) {
  v.hasProductName = true;
  v.productName = name;
  return v;
}
WindowsVersionInfo WithMetrics(WindowsVersionInfo v, int mediaCenter, int tablet) {
  v.mediaCenterMetric = mediaCenter;
  v.tabletMetric = tablet;
  return v;
}

struct Row {
  const char* what;
  WindowsVersionInfo version;
  int product;
  const char* description;
};

constexpr uint8_t kWorkstation = 1;
constexpr uint8_t kServer = 3;

const Row kRows[] = {
    // Windows 3.x with Win32s, 95, 98, Me.
    {"Win32s", [] { WindowsVersionInfo v; v.valid = true; v.platformId = 0; v.major = 3; v.minor = 10; return v; }(),
     1, "Microsoft Windows 3.xx"},
    {"95", Win9x(0, 500), 2, "Microsoft Windows 95"},
    {"95 SP1 low end", Win9x(0, 950), 3, "Microsoft Windows 95 SP1"},
    {"95 SP1 high end", Win9x(0, 1080), 3, "Microsoft Windows 95 SP1"},
    {"95 after SP1 range", Win9x(0, 1081), 2, "Microsoft Windows 95"},
    {"95 OSR 2", Win9x(0, 1111), 4, "Microsoft Windows 95 OSR 2"},
    {"95 OSR 2.1 by build", Win9x(3, 1213), 5, "Microsoft Windows 95 OSR 2.1"},
    {"95 OSR 2.1 by letter B", Win9x(3, 1214, "B"), 5, "Microsoft Windows 95 OSR 2.1"},
    {"95 OSR 2.5", Win9x(3, 1214, "C"), 6, "Microsoft Windows 95 OSR 2.5"},
    {"98", Win9x(10, 1998), 7, "Microsoft Windows 98"},
    {"98 SP1 low end", Win9x(10, 1999), 8, "Microsoft Windows 98 SP1"},
    {"98 SP1 high end", Win9x(10, 2182), 8, "Microsoft Windows 98 SP1"},
    {"98 SE", Win9x(10, 2222), 9, "Microsoft Windows 98 SE"},
    {"Me", Win9x(90, 3000), 10, "Microsoft Windows Me"},
    {"9x unknown minor", Win9x(5, 1000), 0, ""},
    {"9x major 5", [] { auto v = Win9x(0, 1000); v.major = 5; return v; }(), 0, ""},

    // NT 3.51 and 4.0.
    {"NT 3.51", NT(3, 51, kWorkstation), 11, "Microsoft Windows NT 3.51"},
    {"NT 4.0", NT(4, 0, kWorkstation, 0, "Service Pack 6"), 12, "Microsoft Windows NT 4.0, Service Pack 6"},
    {"NT 4.0 without extended record counts as server",
     [] { auto v = NT(4, 0, kWorkstation, 0x0002); v.hasExtended = false; return v; }(), 12,
     "Microsoft Windows Server 4.0"},
    {"Server 4.0", NT(4, 0, kServer), 12, "Microsoft Windows Server 4.0"},
    {"Server 4.0 Enterprise", NT(4, 0, kServer, 0x0002), 12, "Microsoft Windows Server 4.0, Enterprise Edition"},

    // 2000.
    {"2000 Professional", NT(5, 0, kWorkstation, 0, "Service Pack 4"), 13,
     "Microsoft Windows 2000, Service Pack 4"},
    {"2000 Server", NT(5, 0, kServer), 13, "Microsoft Windows 2000 Server"},
    {"2000 Advanced Server", NT(5, 0, kServer, 0x0002), 13, "Microsoft Windows 2000 Advanced Server"},
    {"2000 Datacenter Server", NT(5, 0, kServer, 0x0082), 13, "Microsoft Windows 2000 Datacenter Server"},
    {"2000 ignores the metrics (minor 0)", WithMetrics(NT(5, 0, kWorkstation, 0x0200), 1, 1), 13,
     "Microsoft Windows 2000"},

    // XP.
    {"XP Professional SP3, no metrics", NT(5, 1, kWorkstation, 0, "Service Pack 3"), 14,
     "Microsoft Windows XP, Professional Edition, Service Pack 3"},
    {"XP Home before the metrics", WithMetrics(NT(5, 1, kWorkstation, 0x0200), 1, 1), 14,
     "Microsoft Windows XP, Home Edition"},
    {"XP Media Center before tablet", WithMetrics(NT(5, 1, kWorkstation), 1, 1), 14,
     "Microsoft Windows XP, Media Center Edition"},
    {"XP Tablet PC", WithMetrics(NT(5, 1, kWorkstation, 0x0040), 0, 1), 14, "Microsoft Windows XP, Tablet PC Edition"},
    {"XP Embedded", NT(5, 1, kWorkstation, 0x0040), 14, "Microsoft Windows XP Embedded"},
    {"NT 5.3 is not known", NT(5, 3, kWorkstation), 0, ""},
    {"XP x64 (5.2 workstation)", With64Bit(NT(5, 2, kWorkstation, 0, "Service Pack 2")), 14,
     "Microsoft Windows XP x64, Professional Edition, Service Pack 2"},

    // Server 2003 and R2.
    {"2003 Standard", NT(5, 2, kServer), 15, "Microsoft Windows Server 2003, Standard Edition"},
    {"2003 Datacenter before the rest", NT(5, 2, kServer, 0x0080 | 0x4000 | 0x0002 | 0x0400), 15,
     "Microsoft Windows Server 2003, Datacenter Edition"},
    {"2003 Compute Cluster", NT(5, 2, kServer, 0x4000 | 0x0002), 15,
     "Microsoft Windows Server 2003, Compute Cluster Edition"},
    {"2003 Enterprise", NT(5, 2, kServer, 0x0002 | 0x0400), 15, "Microsoft Windows Server 2003, Enterprise Edition"},
    {"2003 Web", NT(5, 2, kServer, 0x0400), 15, "Microsoft Windows Server 2003, Web Edition"},
    {"2003 x64", With64Bit(NT(5, 2, 2)), 15, "Microsoft Windows Server 2003 x64, Standard Edition"},
    {"2003 with another product name", WithProductName(NT(5, 2, kServer), "Microsoft Windows Server 2003"), 15,
     "Microsoft Windows Server 2003, Standard Edition"},
    {"2003 R2 Enterprise", WithProductName(NT(5, 2, kServer, 0x0002, "Service Pack 2"), "Microsoft Windows Server 2003 R2"),
     16, "Microsoft Windows Server 2003 R2, Enterprise Edition, Service Pack 2"},
    {"2003 R2 x64 Datacenter", With64Bit(WithProductName(NT(5, 2, kServer, 0x0080), "Windows Server 2003 R2")), 16,
     "Microsoft Windows Server 2003 R2 x64, Datacenter Edition"},

    // Vista to 8.1 with editions.
    {"Vista Home Premium", WithEdition(NT(6, 0, kWorkstation), 3), 18, "Microsoft Windows Vista, Home Premium Edition"},
    {"Server 2008", WithEdition(NT(6, 0, kServer), 7), 19,
     "Microsoft Windows Server 2008, Server Standard Edition (full installation)"},
    {"7 x64 Professional SP1", WithEdition(With64Bit(NT(6, 1, kWorkstation, 0, "Service Pack 1")), 48), 20,
     "Microsoft Windows 7 x64, Professional, Service Pack 1"},
    {"Server 2008 R2", WithEdition(With64Bit(NT(6, 1, 2)), 42), 21,
     "Microsoft Windows Server 2008 R2 x64, Microsoft Hyper-V Server"},
    {"8 with an unlisted edition", WithEdition(NT(6, 2, kWorkstation), 101), 22, "Microsoft Windows 8"},
    {"8 server is still 8", NT(6, 2, kServer), 22, "Microsoft Windows 8"},
    {"8.1", WithEdition(NT(6, 3, kWorkstation), 4), 23, "Microsoft Windows 8.1, Enterprise Edition"},
    {"higher minors are 8.1", NT(6, 4, kWorkstation), 23, "Microsoft Windows 8.1"},
    {"7 ignores the XP edition flags", WithMetrics(NT(6, 1, kWorkstation, 0x0200), 1, 1), 20, "Microsoft Windows 7"},

    // 10.0: Windows 10 and 11 and their servers, told apart by the build number.
    {"10 Pro x64", WithEdition(With64Bit(WithBuild(NT(10, 0, kWorkstation), 19045)), 48), 24,
     "Microsoft Windows 10 x64, Professional"},
    {"last build of 10", WithBuild(NT(10, 0, kWorkstation), 21999), 24, "Microsoft Windows 10"},
    {"11 from build 22000", WithEdition(With64Bit(WithBuild(NT(10, 0, kWorkstation), 22000)), 4), 25,
     "Microsoft Windows 11 x64, Enterprise Edition"},
    {"Server 2016", With64Bit(WithBuild(NT(10, 0, kServer), 14393)), 26, "Microsoft Windows Server 2016 x64"},
    {"Server 2019 from build 17763", WithBuild(NT(10, 0, kServer), 17763), 27, "Microsoft Windows Server 2019"},
    {"Server 2022 from build 20348", WithBuild(NT(10, 0, 2), 20348), 28, "Microsoft Windows Server 2022"},
    {"last build before 2025 is 2022", WithBuild(NT(10, 0, kServer), 26099), 28, "Microsoft Windows Server 2022"},
    {"Server 2025 at build 26100", WithEdition(With64Bit(WithBuild(NT(10, 0, kServer), 26100)), 7), 29,
     "Microsoft Windows Server 2025 x64, Server Standard Edition (full installation)"},
    {"server build after 2025 is not known", WithBuild(NT(10, 0, kServer), 26101), 0, ""},
    {"workstation build 26100 is 11", WithBuild(NT(10, 0, kWorkstation), 26100), 25, "Microsoft Windows 11"},
    {"server build before 2019", WithBuild(NT(10, 0, kServer), 17762), 26, "Microsoft Windows Server 2016"},
    {"10.1 is not known", NT(10, 1, kWorkstation), 0, ""},

    // Missing functions and odd inputs.
    {"7 without IsWow64Process", [] { auto v = With64Bit(NT(6, 1, kWorkstation)); v.hasIsWow64Process = false; return v; }(),
     20, "Microsoft Windows 7"},
    {"7 without GetProductInfo", [] { auto v = WithEdition(NT(6, 1, kWorkstation), 48); v.hasGetProductInfo = false; return v; }(),
     20, "Microsoft Windows 7"},
    {"service pack text that is an update", NT(6, 1, kWorkstation, 0, "Update 2"), 20, "Microsoft Windows 7"},
    {"unknown platform", [] { auto v = NT(6, 1); v.platformId = 3; return v; }(), 0, ""},
    {"no version record", [] { auto v = NT(6, 1, kWorkstation, 0, "Service Pack 1"); v.valid = false; return v; }(),
     0, ""},
};

TEST(SystemDescription, EveryWindowsVersionGivesItsDocumentedText) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.what);
    const TOSInfo os = AnalyseWindowsVersion(row.version);
    EXPECT_EQ(os.OSProduct, row.product);
    EXPECT_EQ(DescribeWindows(os), row.description);
  }
}

TEST(SystemDescription, BuildKeepsOnlyItsLow16Bits) {
  EXPECT_EQ(AnalyseWindowsVersion(Win9x(0, 1111)).Build, 1111u);
}

TEST(SystemDescription, EditionTextsByProductType) {
  // The ends of the table, both sides of its gaps and a text that two
  // numbers share; the numbers in the gaps and past the ends have none.
  const std::pair<uint32_t, const char*> editions[] = {
      {1, "Ultimate Edition"},
      {5, "Home Basic Edition"},
      {33, "Server Foundation"},
      {35, "Windows Server 2008 without Hyper-V for Windows Essential Server Solutions"},
      {42, "Microsoft Hyper-V Server"},
      {47, "Starter N"},
      {48, "Professional"},
      {49, "Professional N"},
      {66, "Starter E"},
      {71, "Ultimate E"},
  };
  for (const auto& [number, text] : editions) EXPECT_EQ(EditionText(number), text) << number;
  for (uint32_t unlisted : {0u, 34u, 43u, 46u, 50u, 65u, 72u, 0xABCDABCDu}) EXPECT_EQ(EditionText(unlisted), "") << unlisted;
}

TEST(SystemDescription, PrettyNameOfOsRelease) {
  const std::pair<const char*, const char*> cases[] = {
      {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n",
       "Debian GNU/Linux 12 (bookworm)"},
      {"PRETTY_NAME='Single quoted'\n", "Single quoted"},
      {"PRETTY_NAME=Bare\r\n", "Bare"},
      {"PRETTY_NAME=\"Say \\\"hi\\\" \\$x\"", "Say \"hi\" $x"},
      {"#PRETTY_NAME=\"comment\"\nXPRETTY_NAME=\"other\"\n", ""},
      {"NAME=Nothing\n", ""},
      {"", ""},
  };
  for (const auto& [text, name] : cases) EXPECT_EQ(OsReleasePrettyName(text), name) << text;
}

TEST(SystemDescription, OnThisSystemItIsThePrettyNameOfOsRelease) {
  WindowsVersionInfo version;
  ASSERT_FALSE(ReadWindowsVersion(version));
  EXPECT_EQ(GetOSDescription(), OsReleasePrettyName(ReadOsRelease()));
}

}  // namespace
}  // namespace rf
