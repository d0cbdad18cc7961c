// The console program's own pieces: plain text from markup, the --file=
// option, the reader listing and the no-wait loop, over the scripted PC/SC
// library.
#include <sstream>

#include "FakeReaders.h"
#include "app/console/ConsoleMain.h"
#include "app/console/ConsoleView.h"
#include "platform/Clock.h"

namespace rf::test {
namespace {

TEST(MarkupToPlainText, DropsTagsAndBreaksLines) {
  EXPECT_EQ(MarkupToPlainText("<b>Firmware update failed.</b><br><br>Select <a>this</a>."),
            "Firmware update failed.\n\nSelect this.");
  EXPECT_EQ(MarkupToPlainText("a < b"), "a < b");
  EXPECT_EQ(MarkupToPlainText(""), "");
}

TEST(TakeFileOption, MovesTheLastFileOptionOutOfTheParameters) {
  TMainEnvironment env;
  env.Parameters = {"--file=/fw/a.bin", "/s", "--file=/fw/b.bin", "--filex"};
  TakeFileOption(env);
  EXPECT_EQ(env.FirmwareFile, "/fw/b.bin");
  EXPECT_EQ(env.Parameters, (std::vector<std::string>{"/s", "--filex"}));
}

class Console : public TFakeFormTest {
protected:
  int Run(const std::vector<std::string>& parameters) {
    TMainEnvironment env = Environment(parameters);
    out_.str("");
    err_.str("");
    return RunConsole(std::move(env), out_, err_);
  }
  std::ostringstream out_;
  std::ostringstream err_;
};

TEST_F(Console, ListsTheReadersTheWindowWouldShow) {
  AddFakeReader({.Name = "Corvanex VELDA 310 F (SN0001) 00 00", .FwMinor = 1});
  AddFakeReader({.Name = "Corvanex VELDA 310 F (SN0002) 00 00", .Serial = "SN0002", .GenericDriver = true});
  AddFakeDfuDevice("Corvanex DLA7 DFU Adapter 00 00");
  Local(Container101(), "fw.bin");
  EXPECT_EQ(Run({"--file=fw.bin", "/ignoredfu"}), kExitOK);
  EXPECT_EQ(out_.str(),
            "Vantor Firmware Update Tool V1.0.8\n"
            "VELDA 310 F (SN0001) 00 00\n"
            "  Firmware:    V1.01, up to date\n"
            "  Driver:      V4.2\n"
            "  PID:         3A10\n"
            "  Serial:      SN0001\n"
            "VELDA 310 F (SN0002) 00 00\n"
            "  Firmware:    V1.00\n"
            "  Driver:      MS CCID\n"
            "  PID:         3A10\n"
            "  Serial:      SN0002\n");
  EXPECT_TRUE(err_.str().empty());
}

TEST_F(Console, ShowsTheNoDevicePageWithoutReaders) {
  EXPECT_EQ(Run({"--file=" + Local(Container101(), "fw.bin")}), kExitOK);
  EXPECT_EQ(out_.str(),
            "Vantor Firmware Update Tool V1.0.8\n"
            "No device found that matches this firmware.\n"
            "VID: 0xF1A9\n"
            "PID: 0x3A10\n");
}

TEST_F(Console, NoWaitRunsTheListTimerUntilTheProgramEnds) {
  ScaledClock fast(50.0);
  SetClock(&fast);
  const int code = Run({"fw.bin", "/nw"});
  SetClock(nullptr);
  EXPECT_EQ(code, kExitNoWait);
}

TEST_F(Console, SilentDriverWarningGoesToStandardError) {
  AddFakeReader({.Name = "Generic", .GenericDriver = true});
  EXPECT_EQ(Run({Local(Container101(), "fw.bin"), "/s", "/wc"}), kExitOK);
  EXPECT_EQ(err_.str(), "Firmware update may fail with Generic MS CCID driver.\nKindly upgrade to manufacturer driver.\n");
  EXPECT_TRUE(out_.str().empty());
}

}  // namespace
}  // namespace rf::test
