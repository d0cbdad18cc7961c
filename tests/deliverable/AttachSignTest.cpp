// fwattach on the real Reflasher.exe: the program stays a valid executable
// with its resources untouched, the start-up search finds the attached
// container (header kinds 0 and 1), and a code signature added afterwards
// (osslsigncode, throw-away certificate) changes nothing for the search.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "DeliverableFiles.h"
#include "PeImage.h"
#include "firmware/FW_AttachMarker.h"

namespace rf::deliverable {
namespace {

namespace fs = std::filesystem;

// One search result: whether a container was found, its length, the product name and interface
// mode from its header, and the container bytes read after the search.
struct TFound {
  bool Found = false;
  uint32_t Length = 0;
  std::string ProductName;
  uint8_t InterfaceMode = 0;
  std::vector<uint8_t> Container;
};

// FindAttachedFirmware fills in the length, name and mode; the container is then read from the
// stream's position after that call, so the test relies on the search leaving the stream at the
// container's first byte.
TFound SearchAttached(const std::string& path) {
  TFound found;
  std::ifstream in(path, std::ios::binary);
  found.Found = FindAttachedFirmware(in, &found.Length, &found.ProductName, &found.InterfaceMode);
  if (found.Found) {
    found.Container.resize(found.Length);
    in.read(reinterpret_cast<char*>(found.Container.data()), found.Length);
    // A short read empties Container, so the later comparison with the expected bytes fails
    // instead of passing on part of the data.
    if (!in) found.Container.clear();
  }
  return found;
}

// Each test gets a fresh folder named by process id under the test temp folder, the original
// program's bytes, and the path and bytes of the 1.00 container to attach.
class AttachAndSign : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test is skipped rather than failed when the win32 program is missing, so a native-only
    // build still passes.
    if (!FileExists(ReflasherExe())) GTEST_SKIP() << ReflasherExe() << " is not built (scripts/build.sh all)";
    dir_ = fs::path(::testing::TempDir()) / ("rf-attach-" + std::to_string(::getpid()));
    // Removes anything left by an earlier run with the same process id before the folder is
    // created.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    ASSERT_TRUE(ReadWholeFile(ReflasherExe(), original_));
    // A container the internal one is not: version 1.00.
    container_ = NativeBuild() + "/resources/DEFAULTFIRMWARE-1.00.bin";
    ASSERT_TRUE(ReadWholeFile(container_, containerBytes_)) << container_;
  }
  void TearDown() override {
    // A failed test keeps its folder, with the logs and executables, for inspection.
    if (!HasFailure() && !dir_.empty()) fs::remove_all(dir_);
  }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  // Runs a command; fails the test with its output when it exits non-zero.
  void Run(const std::string& commandLine, const std::string& logName) {
    const int code = RunCommand(commandLine, Path(logName));
    if (code != 0) {
      std::ifstream log(Path(logName));
      std::stringstream text;
      text << log.rdbuf();
      // FAIL() returns only from Run; the calling test goes on, and its later checks fail on the
      // missing output.
      FAIL() << commandLine << " -> " << code << "\n" << text.str();
    }
  }

  // The checks for an executable that carries the container: the original
  // program bytes come first unchanged, the headers and resources still read.
  void ExpectProgramIntact(const std::string& path) {
    // Both images are parsed: the original from memory, the changed one from disk.
    TPeImage original, changed;
    ASSERT_TRUE(original.Load(original_));
    ASSERT_TRUE(changed.LoadFile(path)) << changed.Error();
    // Must match the machine value of the win32 program.
    EXPECT_EQ(changed.Machine(), 0x14C);
    EXPECT_EQ(changed.Sections().size(), original.Sections().size());
    for (const char* name : {"DEFAULTFIRMWARE", "RESTART32", "RESTART64"}) {
      std::vector<uint8_t> before, after;
      EXPECT_TRUE(original.FindResource(kRtRcData, name, before));
      EXPECT_TRUE(changed.FindResource(kRtRcData, name, after));
      EXPECT_EQ(before, after) << name;
    }
    // An equal end of section data means the appended bytes lie past every section and the section
    // table was not stretched to cover them.
    EXPECT_EQ(changed.EndOfSections(), original.EndOfSections());
  }

  fs::path dir_;
  std::vector<uint8_t> original_;
  std::string container_;
  std::vector<uint8_t> containerBytes_;
};

TEST_F(AttachAndSign, BothHeaderKindsAreFoundAndTheProgramStaysIntact) {
  struct Case {
    const char* name;
    std::string arguments;
    std::string productName;
    uint8_t mode;
  };
  // Kind 0 gets no product name or mode on the command line, and the search must report an empty
  // name and mode 255; kind 1 must report the name and mode 2 that were passed.
  for (const Case& c : {Case{"kind0", "--kind 0", "", 255},
                        Case{"kind1", "--kind 1 --product 'Vantor Attached Test' --mode 2", "Vantor Attached Test", 2}}) {
    SCOPED_TRACE(c.name);
    const std::string exe = Path(std::string(c.name) + ".exe");
    Run("'" + FwattachTool() + "' '" + ReflasherExe() + "' '" + container_ + "' " + c.arguments + " -o '" + exe + "'",
        std::string(c.name) + ".log");

    std::vector<uint8_t> attached;
    ASSERT_TRUE(ReadWholeFile(exe, attached));
    // Longer than the input and starting with it byte for byte: the container is appended, never
    // inserted.
    ASSERT_GT(attached.size(), original_.size());
    EXPECT_TRUE(std::equal(original_.begin(), original_.end(), attached.begin())) << "the program bytes changed";
    ExpectProgramIntact(exe);

    const TFound found = SearchAttached(exe);
    ASSERT_TRUE(found.Found);
    // Container is empty after a short read, so this also catches a wrong length from the search.
    EXPECT_EQ(found.Container, containerBytes_);
    EXPECT_EQ(found.ProductName, c.productName);
    EXPECT_EQ(found.InterfaceMode, c.mode);
  }
}

TEST_F(AttachAndSign, ASignatureAddedAfterAttachingIsIgnoredByTheSearch) {
  for (const char* tool : {"openssl", "osslsigncode"}) {
    // If either tool is missing, the whole test is skipped.
    if (!ToolOnPath(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  const std::string attached = Path("attached.exe");
  const std::string signedExe = Path("signed.exe");
  Run("'" + FwattachTool() + "' '" + ReflasherExe() + "' '" + container_ + "' --product 'Vantor Signed Test' -o '" +
          attached + "'",
      "attach.log");
  // A throw-away code-signing certificate, made for this test only.
  Run("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj '/CN=Reflasher test signer' "
      "-addext extendedKeyUsage=codeSigning -keyout '" + Path("key.pem") + "' -out '" + Path("cert.pem") + "'",
      "cert.log");
  // Signing adds the signature to the file and records where it is in the security directory.
  Run("osslsigncode sign -certs '" + Path("cert.pem") + "' -key '" + Path("key.pem") +
          "' -n 'Vantor Firmware Update Tool' -h sha256 -in '" + attached + "' -out '" + signedExe + "'",
      "sign.log");

  ExpectProgramIntact(signedExe);
  TPeImage image;
  ASSERT_TRUE(image.LoadFile(signedExe));
  // The security directory's Address is a file offset, not an RVA, which is why it is compared
  // with a file size below.
  const TPeDirectory security = image.Directory(kDirSecurity);
  ASSERT_NE(security.Size, 0u) << "no signature in the security directory";
  std::vector<uint8_t> unsignedBytes;
  ASSERT_TRUE(ReadWholeFile(attached, unsignedBytes));
  // The signature starts at or after the end of the unsigned file, so the container still sits
  // directly after the program bytes and before the signature.
  EXPECT_GE(security.Address, unsignedBytes.size()) << "the signature does not follow the container";

  // The search must still find the container even though signing added bytes after it.
  const TFound found = SearchAttached(signedExe);
  ASSERT_TRUE(found.Found);
  EXPECT_EQ(found.Container, containerBytes_);
  EXPECT_EQ(found.ProductName, "Vantor Signed Test");

  // The signature itself is well formed.
  Run("osslsigncode extract-signature -in '" + signedExe + "' -out '" + Path("signature.der") + "'", "extract.log");
}

}  // namespace
}  // namespace rf::deliverable
