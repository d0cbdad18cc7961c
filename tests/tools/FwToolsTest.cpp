// The built tools and the containers the build generates with them.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include "firmware/FW_AttachMarker.h"
#include "firmware/FW_Firmware.h"
#include "fwlib/FwCli.h"
#include "fwlib/FwCrypto.h"

namespace {

using namespace rf::fwtools;

// exitCode stays -1 when the pipe cannot be opened or the tool ends without a normal exit.
struct ToolRun {
  int exitCode = -1;
  std::string output;
};

// Wraps text in single quotes for the shell. Each embedded quote becomes '\'' (close, escaped
// quote, reopen), so it's turns into 'it'\''s'.
std::string Quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs a tool; stdout is captured, stderr is dropped.
ToolRun Tool(const std::string& exe, const std::vector<std::string>& args) {
  std::string command = Quote(exe);
  for (const std::string& a : args) command += " " + Quote(a);
  // Only stdout reaches the pipe, so the output comparisons see just the tool's report lines.
  command += " 2>/dev/null";
  ToolRun run;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[256];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, n);
  // pclose returns a wait status, decoded the same way as one from waitpid.
  const int status = ::pclose(pipe);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// Returns what was read, or empty bytes on failure after recording the failure in the calling
// test.
Bytes ReadAll(const std::string& path) {
  Bytes bytes;
  std::string error;
  EXPECT_TRUE(ReadFileBytes(path, &bytes, &error)) << error;
  return bytes;
}

class FwToolsCommandLine : public testing::Test {
protected:
  void SetUp() override {
    // The folder name joins the process id and the test name, so concurrent test processes and
    // tests get separate folders; TearDown removes it with its contents.
    dir_ = std::filesystem::temp_directory_path() /
           ("fwtools-" + std::to_string(::getpid()) + "-" + testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  std::string WriteBytes(const std::string& name, const Bytes& bytes) {
    std::string error;
    EXPECT_TRUE(WriteFileBytes(Path(name), bytes, &error)) << error;
    return Path(name);
  }

  std::filesystem::path dir_;
};

TEST(GeneratedContainers, FwinfoOnTheInternalContainer) {
  // FWINFO_EXE, DEFAULT_FIRMWARE and the other tool and file paths are macros given at build time.
  const ToolRun run = Tool(FWINFO_EXE, {DEFAULT_FIRMWARE});
  EXPECT_EQ(run.exitCode, 0);
  // fwinfo prints one "key: value" line per field. The internal container is kind 2, version 1.01,
  // with one product and seven records.
  EXPECT_EQ(run.output,
            "kind: 2\n"
            "status: 0\n"
            "version: 1.01\n"
            "vendor: F1A9\n"
            "products: 3A10\n"
            "records: 7 (655 bytes)\n"
            "product: Vantor 310 F\n");
}

TEST(GeneratedContainers, FwinfoOnOtherFiles) {
  const ToolRun dfu = Tool(FWINFO_EXE, {DFU_IMAGE});
  // fwinfo exits non-zero on a DFU image yet still prints the header fields; rfind(text, 0) == 0
  // tests whether the output starts with them.
  EXPECT_NE(dfu.exitCode, 0);
  EXPECT_EQ(dfu.output.rfind("kind: 1\nstatus: 0\nversion: 1.01\nvendor: F1A9\n", 0), 0u) << dfu.output;

  const ToolRun old = Tool(FWINFO_EXE, {DEFAULT_FIRMWARE_100});
  EXPECT_EQ(old.exitCode, 0);
  EXPECT_NE(old.output.find("version: 1.00\n"), std::string::npos);

  // An unreadable file exits 1 after printing kind 0 and status 1; no argument at all is a usage
  // error with exit 2.
  const ToolRun missing = Tool(FWINFO_EXE, {"/nonexistent/firmware.bin"});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_EQ(missing.output.rfind("kind: 0\nstatus: 1\n", 0), 0u);
  EXPECT_EQ(Tool(FWINFO_EXE, {}).exitCode, 2);
}

TEST(GeneratedContainers, InternalContainerBytes) {
  const Bytes c = ReadAll(DEFAULT_FIRMWARE);
  ASSERT_EQ(c.size(), 61568u);
  ASSERT_EQ(rf::FindLastMagic(c, "EPROMVALID"), 61430);
  rf::TFirmware fw;
  fw.Data = c;
  ASSERT_TRUE(fw.Parse());
  EXPECT_EQ(fw.Kind, rf::kFwKindUpdate);

  struct Expected {
    const char* tag;
    uint16_t value;
    size_t length;
  };
  // Values run 0 to 7 with 4 missing, and the lengths add up to 41 + 23 + 27 + 18 + 30 + 256 + 260
  // = 655.
  const Expected expected[] = {{"SERNUM", 0, 41}, {"INSCNT", 1, 23}, {"AESKEY", 2, 27}, {"VERSON", 3, 18},
                               {"RDRCFG", 5, 30}, {"CLCFG ", 6, 256}, {"USRDAT", 7, 260}};
  const auto records = rf::EepromRecords(fw.EepromBlock);
  ASSERT_EQ(records.size(), 7u);
  size_t end = 0;
  for (size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE(expected[i].tag);
    const uint8_t* r = fw.EepromBlock.data() + records[i].Offset;
    EXPECT_EQ(std::string(r, r + 6), expected[i].tag);
    // The record value is stored high byte first.
    EXPECT_EQ(r[6] << 8 | r[7], expected[i].value);
    EXPECT_EQ(records[i].Length, expected[i].length);
    end = records[i].Offset + records[i].Length;
  }
  // The last record ends at byte 655 of the block, the figure the filler check below starts from.
  EXPECT_EQ(end, 655u);
  // 0xFF filler from the end of the records up to E.
  EXPECT_EQ(Bytes(c.begin() + 0xE050 + 655, c.begin() + 61430), Bytes(61430 - 0xE050 - 655, 0xFF));

  // The test key in the tree opens it: the authentication blocks match and
  // the image header names 1.01.
  TFwKey key{};
  std::string error;
  // TEST_KEY_FILE holds the key that opens the internal container.
  ASSERT_TRUE(ReadKeyFile(TEST_KEY_FILE, &key, &error)) << error;
  const Bytes image(c.begin(), c.begin() + 57344);
  TFwMac cmac1{}, cmac2{};
  ASSERT_TRUE(ImageMacs(key, image, &cmac1, &cmac2));
  EXPECT_EQ(fw.Cmac1, Bytes(cmac1.begin(), cmac1.end()));
  EXPECT_EQ(fw.Cmac2, Bytes(cmac2.begin(), cmac2.end()));
  Bytes plain;
  ASSERT_TRUE(DecipherImage(key, image, &plain));
  EXPECT_EQ(Bytes(plain.begin(), plain.begin() + 8), Bytes({'V', 'T', 'F', 'W', 1, 1, 0, 0}));
}

TEST_F(FwToolsCommandLine, FwpackCommandLine) {
  // The key file opens with a comment line. The key line is appended in its own scope, so the
  // stream is closed and flushed before fwpack reads the file.
  const std::string key = WriteBytes("key.txt", Bytes({'#', ' ', 't', 'e', 's', 't', '\n'}));
  {
    std::ofstream(key, std::ios::app) << "000102030405060708090A0B0C0D0E0F\n";
  }
  const std::string out = Path("out.bin");
  // Repeated --product options and comma lists combine into 104A 114A 3A10. The records are 11 + 2
  // = 13 and 40 bytes, 53 in all.
  const ToolRun ok = Tool(FWPACK_EXE, {"--key-file", key, "--version", "2.05", "--vendor", "03F0", "--product", "104A,114A",
                                   "--product", "3A10", "--record", "AB:1:=0102", "--record", "CLCFG :6:40", "-o", out});
  ASSERT_EQ(ok.exitCode, 0);
  const ToolRun info = Tool(FWINFO_EXE, {out});
  EXPECT_EQ(info.exitCode, 0);
  EXPECT_EQ(info.output,
            "kind: 2\nstatus: 0\nversion: 2.05\nvendor: 03F0\nproducts: 104A 114A 3A10\nrecords: 2 (53 bytes)\n"
            "product: Vantor 290 F (HP)\n");

  const std::string dfu = Path("dfu.bin");
  ASSERT_EQ(Tool(FWPACK_EXE, {"--dfu", "--key-file", key, "--version", "1.21", "--vendor", "F1A9", "--product", "3A10",
                              "--product-text", "DLA7 DFU", "-o", dfu})
                .exitCode,
            0);
  const ToolRun dfuInfo = Tool(FWINFO_EXE, {dfu});
  // fwinfo exits 1 on a DFU image but still reports its kind and product text.
  EXPECT_EQ(dfuInfo.exitCode, 1);
  EXPECT_NE(dfuInfo.output.find("kind: 1\n"), std::string::npos);
  EXPECT_NE(dfuInfo.output.find("product: DLA7 DFU\n"), std::string::npos);

  // The supplied image is 57344 bytes; a missing image file fails with 1 below.
  const Bytes image(57344, 0x33);
  const std::string imagePath = WriteBytes("image.bin", image);
  EXPECT_EQ(Tool(FWPACK_EXE, {"--key-file", key, "--version", "1.00", "--vendor", "F1A9", "--product", "3A10",
                              "--image", imagePath, "-o", Path("img.bin")})
                .exitCode,
            0);

  // Usage errors exit 2, failures 1; a failed run leaves no output file.
  EXPECT_EQ(Tool(FWPACK_EXE, {"--version", "1.00", "--vendor", "F1A9", "--product", "3A10", "-o", Path("x.bin")}).exitCode, 2);
  // A minor with one digit and an unknown option are usage errors, like the missing --key-file
  // before them.
  EXPECT_EQ(Tool(FWPACK_EXE, {"--key-file", key, "--version", "1.0", "--vendor", "F1A9", "--product", "3A10", "-o", Path("x.bin")}).exitCode, 2);
  EXPECT_EQ(Tool(FWPACK_EXE, {"--key-file", key, "--version", "1.00", "--vendor", "F1A9", "--product", "3A10", "--bogus", "1", "-o", Path("x.bin")}).exitCode, 2);
  // Failures of the run itself exit 1: a missing key file, a missing image file, and a DFU image
  // asked for with two product ids.
  EXPECT_EQ(Tool(FWPACK_EXE, {"--key-file", Path("nokey.txt"), "--version", "1.00", "--vendor", "F1A9", "--product", "3A10", "-o", Path("x.bin")}).exitCode, 1);
  EXPECT_EQ(Tool(FWPACK_EXE, {"--key-file", key, "--version", "1.00", "--vendor", "F1A9", "--product", "3A10", "--image", Path("short.bin"), "-o", Path("x.bin")}).exitCode, 1);
  EXPECT_EQ(Tool(FWPACK_EXE, {"--dfu", "--key-file", key, "--version", "1.00", "--vendor", "F1A9", "--product", "3A10,3A11", "-o", Path("x.bin")}).exitCode, 1);
  // None of the failed runs created x.bin.
  EXPECT_FALSE(std::filesystem::exists(Path("x.bin")));
}

TEST_F(FwToolsCommandLine, FwattachCommandLine) {
  // 100003 bytes pad to 100016; with a product name given, the attachment is kind 1 and carries
  // the name and mode.
  const Bytes exe(100003, 0x4D);
  const std::string exePath = WriteBytes("prog.exe", exe);
  const std::string out = Path("attached.exe");
  ASSERT_EQ(Tool(FWATTACH_EXE, {exePath, DEFAULT_FIRMWARE, "--product", "Vantor 310 F Kiosk", "--mode", "3", "-o", out}).exitCode, 0);

  const Bytes attached = ReadAll(out);
  std::ifstream stream(out, std::ios::binary);
  uint32_t length = 0;
  std::string name;
  uint8_t mode = 0;
  ASSERT_TRUE(rf::FindAttachedFirmware(stream, &length, &name, &mode));
  EXPECT_EQ(length, 61568u);
  EXPECT_EQ(name, "Vantor 310 F Kiosk");
  EXPECT_EQ(mode, 3);
  // The container is appended unchanged as the file's last 61568 bytes.
  EXPECT_EQ(Bytes(attached.end() - 61568, attached.end()), ReadAll(DEFAULT_FIRMWARE));
  EXPECT_EQ(ReadAll(exePath), exe);  // -o leaves the input alone

  // A second attachment is refused; kind 0 in place works.
  EXPECT_EQ(Tool(FWATTACH_EXE, {out, DEFAULT_FIRMWARE}).exitCode, 1);
  // Without --product the attachment is kind 0, written into the input itself. The file becomes
  // 100016 + 20 + 61568 bytes, with no 52-byte block.
  ASSERT_EQ(Tool(FWATTACH_EXE, {exePath, DEFAULT_FIRMWARE}).exitCode, 0);
  EXPECT_EQ(ReadAll(exePath).size(), 100016u + 20 + 61568);

  // Usage errors exit 2: no firmware argument, a product name together with --kind 0, and a mode
  // of 256.
  EXPECT_EQ(Tool(FWATTACH_EXE, {exePath}).exitCode, 2);
  EXPECT_EQ(Tool(FWATTACH_EXE, {Path("prog2.exe"), DEFAULT_FIRMWARE, "--kind", "0", "--product", "x"}).exitCode, 2);
  EXPECT_EQ(Tool(FWATTACH_EXE, {Path("prog2.exe"), DEFAULT_FIRMWARE, "--mode", "256"}).exitCode, 2);
  const std::string fresh = WriteBytes("fresh.exe", exe);
  // A 48-character name and a 1000-byte container each fail with 1 and leave the fresh executable
  // as it was.
  EXPECT_EQ(Tool(FWATTACH_EXE, {fresh, DEFAULT_FIRMWARE, "--product", std::string(48, 'n')}).exitCode, 1);
  EXPECT_EQ(Tool(FWATTACH_EXE, {fresh, WriteBytes("small.bin", Bytes(1000, 0))}).exitCode, 1);
  EXPECT_EQ(ReadAll(fresh), exe);
}

}  // namespace
