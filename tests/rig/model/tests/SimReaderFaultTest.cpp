// Every fault kind once, each on the step where the rig's tests use it.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "ReaderKit.h"

namespace rigtest {
namespace {

using rig::Mode;

// Long form of the detach escape: the 0x09 that the bare form sends, followed by 15 fixed
// characters; FullUpdate sends the same 16 bytes inline.
const Bytes kDetachLong = {0x09, 'K', 'M', 'X', '9', '_', 'L', 'D', 'R', '_', 'E', 'N', 'G', 'A', 'G', 'E'};

// Only the first six characters of tag are read, so tag needs at least six. Bytes 7–8 and 10–11
// stay zero from the fill. The 0x0C at index 9 makes the stated length equal the 12 record bytes
// after A2 (13 − 1).
Bytes EepromCommand(const char* tag) {
  // A2, then a 12-byte record: tag, value 0000, length 000C (LE), flags, one body byte.
  Bytes command(13, 0x00);
  command[0] = 0xA2;
  for (int i = 0; i < 6; ++i) command[1 + i] = static_cast<uint8_t>(tag[i]);
  command[9] = 0x0C;
  command[12] = 0x55;
  return command;
}

// One parameterised case: fault becomes the reader's only fault, and check drives the reader until
// that fault should have fired.
struct FaultCase {
  // Becomes the gtest test name through the instantiation's name generator, so it must stay a
  // valid, unique identifier.
  const char* name;
  json fault;
  bool dfu;  // the device starts in DFU mode, powered
  std::function<void(rig::SimReader&)> check;
};

class Faults : public ::testing::TestWithParam<FaultCase> {};

// Every case must make its fault fire at least once. The fired counter is read from State() after
// check, so it is still checked when an ASSERT inside check leaves the lambda early.
TEST_P(Faults, BehaveAsDescribed) {
  const FaultCase& c = GetParam();
  auto r = MakeReader({{"faults", json::array({c.fault})}});
  ASSERT_TRUE(r);
  if (c.dfu) EnterDfu(*r);
  c.check(*r);
  EXPECT_GE(r->State()["faults"][0]["fired"].get<int>(), 1) << "the fault never fired";
}

// Built once on first use and shared by every case. The arguments are those of the image
// FullUpdate flashes, which reports firmware 1.21.
const FlashImage& Image() {
  static const FlashImage image = MakeFlashImage(kTestKey, 1, 0x21);
  return image;
}

const FaultCase kFaultCases[] = {
    {"UnplugAtPageComesBackInDfu",
     {{"kind", "unplug"}, {"at", "page"}, {"n", 5}, {"ms", 1500}},
     true,
     [](rig::SimReader& r) {
       // n counts the matching steps that pass before the fault. With n 5, pages 0 to 4 answer
       // 9000 and page 5 unplugs the device.
       ASSERT_EQ(Apdu(r, Hex("E0 F0 00 00 00")).Sw(), 0x9000);
       for (int page = 0; page < 5; ++page) ASSERT_EQ(Apdu(r, PageApdu(Image(), page)).Sw(), 0x9000);
       EXPECT_EQ(Apdu(r, PageApdu(Image(), 5)).rv, IFD_NO_SUCH_DEVICE);
       EXPECT_EQ(r.CurrentMode(), Mode::Gone);
       // The ms value becomes the reconnect delay, and next is DFU because the interrupted flash
       // leaves no bootable firmware.
       rig::Transition t = r.TakeTransition();
       EXPECT_TRUE(t.pending);
       EXPECT_EQ(t.delayMs, 1500);
       EXPECT_EQ(t.next, Mode::Dfu) << "the flash was erased";
       // A complete new flash recovers the device.
       EnterDfu(r);
       // After re-entering DFU, a whole 448-page flash, authentication and finish bring the
       // pending mode back to Normal.
       ASSERT_EQ(SendPages(r, Image(), 448), 0x9000);
       EXPECT_EQ(Apdu(r, AuthApdu(Image(), 448)).Sw(), 0x9000);
       EXPECT_EQ(Apdu(r, Hex("E0 FF 00 00 00")).Sw(), 0x9000);
       EXPECT_EQ(r.TakeTransition().next, Mode::Normal);
     }},
    {"UnplugAtEepromRecordNeverBack",
     {{"kind", "unplug"}, {"at", "eeprom"}, {"n", 2}, {"back", false}},
     false,
     [](rig::SimReader& r) {
       // With n 2 the first two records are stored and the third unplugs. back false makes the
       // pending transition end in Gone, and the failed record is not kept, so two remain.
       EXPECT_EQ(Escape(r, EepromCommand("SERNUM")).data, Hex("90 00"));
       EXPECT_EQ(Escape(r, EepromCommand("INSCNT")).data, Hex("90 00"));
       EXPECT_EQ(Escape(r, EepromCommand("AESKEY")).rv, IFD_NO_SUCH_DEVICE);
       rig::Transition t = r.TakeTransition();
       EXPECT_TRUE(t.pending);
       EXPECT_EQ(t.next, Mode::Gone);
       EXPECT_EQ(r.State()["eeprom"].size(), 2u);
     }},
    {"UnplugAtDetachComesBackNormal",
     {{"kind", "unplug"}, {"at", "detach"}},
     false,
     [](rig::SimReader& r) {
       // No ms is given, so the delay is the 300 ms a plain detach uses. next is Normal because
       // the flash was never touched.
       EXPECT_EQ(Escape(r, kDetachLong).rv, IFD_NO_SUCH_DEVICE);
       rig::Transition t = r.TakeTransition();
       EXPECT_EQ(t.delayMs, 300);
       EXPECT_EQ(t.next, Mode::Normal) << "the firmware is intact";
     }},
    {"StallAtAuthTimesOut",
     {{"kind", "stall"}, {"at", "auth"}, {"ms", 30}},
     true,
     [](rig::SimReader& r) {
       // The pages go through untouched. Only the first authentication stalls for the configured
       // 30 ms and then fails; the retry is accepted because the fault fires only once.
       ASSERT_EQ(SendPages(r, Image(), 448), 0x9000);
       const auto start = std::chrono::steady_clock::now();
       EXPECT_EQ(Apdu(r, AuthApdu(Image(), 448)).rv, IFD_COMMUNICATION_ERROR);
       EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
       EXPECT_EQ(Apdu(r, AuthApdu(Image(), 448)).Sw(), 0x9000) << "the stall fired once";
     }},
    {"StallWithLateAnswer",
     {{"kind", "stall"}, {"at", "bootVersion"}, {"ms", 20}, {"answer", true}},
     true,
     [](rig::SimReader& r) {
       // answer true turns the stall into a delay: after at least 20 ms the real 19-byte boot
       // loader answer still arrives.
       const auto start = std::chrono::steady_clock::now();
       Reply reply = Apdu(r, Hex("E0 FE 00 00 00"));
       EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
       EXPECT_EQ(reply.rv, IFD_SUCCESS);
       EXPECT_EQ(reply.data.size(), 19u);
     }},
    {"StatusAtPage",
     {{"kind", "status"}, {"at", "page"}, {"n", 7}, {"sw", "6A82"}},
     true,
     [](rig::SimReader& r) {
       // With n 7 the eighth page gets the injected 6A 82 and is not stored, so pagesReceived
       // stays 7 and resending page 7 is accepted.
       ASSERT_EQ(Apdu(r, Hex("E0 F0 00 00 00")).Sw(), 0x9000);
       for (int page = 0; page < 7; ++page) ASSERT_EQ(Apdu(r, PageApdu(Image(), page)).Sw(), 0x9000);
       EXPECT_EQ(Apdu(r, PageApdu(Image(), 7)).data, Hex("6A 82"));
       EXPECT_EQ(r.State()["flash"]["pagesReceived"], 7);
       EXPECT_EQ(Apdu(r, PageApdu(Image(), 7)).Sw(), 0x9000);
     }},
    {"ErrorAtDetachThenShortFormWorks",
     {{"kind", "error"}, {"at", "detach"}},
     false,
     [](rig::SimReader& r) {
       // The error fires on the first detach and is then used up. The device stays in Normal, and
       // the bare 09 form that follows detaches as usual.
       EXPECT_EQ(Escape(r, kDetachLong).rv, IFD_COMMUNICATION_ERROR);
       EXPECT_EQ(r.CurrentMode(), Mode::Normal);
       EXPECT_EQ(Escape(r, Hex("09")).rv, IFD_SUCCESS);
       EXPECT_EQ(r.TakeTransition().next, Mode::Dfu);
     }},
    {"ShortBootVersion",
     {{"kind", "short"}, {"at", "bootVersion"}},
     true,
     [](rig::SimReader& r) {
       // The short fault drops one byte of the 19-byte answer, while the status word still reads
       // 9000.
       Reply reply = Apdu(r, Hex("E0 FE 00 00 00"));
       EXPECT_EQ(reply.data.size(), 16u + 2u);
       EXPECT_EQ(reply.Sw(), 0x9000);
     }},
    {"ShortDeviceClassToLength",
     {{"kind", "short"}, {"at", "deviceClass"}, {"len", 3}},
     false,
     [](rig::SimReader& r) { EXPECT_EQ(Escape(r, Hex("12 01")).data, Hex("10 3B A9")); }},
    {"GarbageDeviceClass",
     {{"kind", "garbage"}, {"at", "deviceClass"}},
     false,
     [](rig::SimReader& r) {
       // Reference answer from FullUpdate's identification. The garbage fault keeps the length but
       // changes every byte, and only once, so the next request gets the clean bytes.
       const Bytes clean = Hex("10 3B A9 F1 00 01");
       Bytes reply = Escape(r, Hex("12 01")).data;
       ASSERT_EQ(reply.size(), clean.size());
       for (size_t i = 0; i < clean.size(); ++i) EXPECT_NE(reply[i], clean[i]) << i;
       EXPECT_EQ(Escape(r, Hex("12 01")).data, clean);
     }},
    {"ReplyToVersionQuery",
     {{"kind", "reply"}, {"at", "versionQuery"}, {"hex", "01 07 00 00 00 00 00 00 00 08"}, {"times", 0}},
     false,
     [](rig::SimReader& r) {
       // The configured hex replaces the whole answer, 10 bytes here against the 22 bytes
       // FullUpdate receives, and times 0 keeps it in force for every query.
       EXPECT_EQ(Escape(r, Hex("1E")).data, Hex("01 07 00 00 00 00 00 00 00 08"));
       EXPECT_EQ(Escape(r, Hex("1E")).data, Hex("01 07 00 00 00 00 00 00 00 08")) << "times 0: every time";
     }},
    {"RefuseConnectTwice",
     {{"kind", "refuseConnect"}, {"times", 2}},
     false,
     [](rig::SimReader& r) {
       // refuseConnect needs no at. With times 2, exactly two refusals are consumed before
       // connects are allowed again, and State() counts both.
       EXPECT_TRUE(r.ConsumeConnectRefusal());
       EXPECT_TRUE(r.ConsumeConnectRefusal());
       EXPECT_FALSE(r.ConsumeConnectRefusal());
       EXPECT_EQ(r.State()["connectRefusals"], 2);
     }},
    {"NoVersionQuery",
     {{"kind", "noVersionQuery"}},
     true,
     [](rig::SimReader& r) {
       // noVersionQuery makes each E0 FE answer 6D 00, while other boot loader commands such as E0
       // F0 keep working.
       EXPECT_EQ(Apdu(r, Hex("E0 FE 00 00 00")).data, Hex("6D 00"));
       EXPECT_EQ(Apdu(r, Hex("E0 FE 00 00 00")).data, Hex("6D 00"));
       EXPECT_EQ(Apdu(r, Hex("E0 F0 00 00 00")).Sw(), 0x9000);
     }},
    {"NeverBackAfterFinish",
     {{"kind", "neverBack"}, {"at", "finish"}},
     true,
     [](rig::SimReader& r) {
       // The whole update succeeds and the finish still answers 9000. The fault only changes the
       // following transition, to Gone with no delay.
       ASSERT_EQ(SendPages(r, Image(), 448), 0x9000);
       ASSERT_EQ(Apdu(r, AuthApdu(Image(), 448)).Sw(), 0x9000);
       EXPECT_EQ(Apdu(r, Hex("E0 FF 00 00 00")).Sw(), 0x9000);
       rig::Transition t = r.TakeTransition();
       EXPECT_TRUE(t.pending);
       EXPECT_EQ(t.delayMs, 0);
       EXPECT_EQ(t.next, Mode::Gone);
     }},
    {"DelayAtDetach",
     {{"kind", "delay"}, {"at", "detach"}, {"ms", 70000}},
     false,
     [](rig::SimReader& r) {
       // The configured 70000 ms is only reported in the transition, not waited out, so the test
       // returns at once; the target stays DFU.
       EXPECT_EQ(Escape(r, Hex("09")).rv, IFD_SUCCESS);
       rig::Transition t = r.TakeTransition();
       EXPECT_EQ(t.delayMs, 70000);
       EXPECT_EQ(t.next, Mode::Dfu);
     }},
    {"ErrorAtPowerUp",
     {{"kind", "error"}, {"at", "powerUp"}, {"code", IFD_ERROR_POWER_ACTION}},
     false,
     [](rig::SimReader& r) {
       // dfu is false, so the device is not powered beforehand. After Arrived, the first PowerUp
       // made here is the one that fails with the configured code, and the retry returns an ATR.
       r.Arrived(Mode::Dfu);
       Bytes atr;
       EXPECT_EQ(r.PowerUp(&atr), IFD_ERROR_POWER_ACTION);
       EXPECT_EQ(r.PowerUp(&atr), IFD_SUCCESS);
       EXPECT_FALSE(atr.empty());
     }},
};

INSTANTIATE_TEST_SUITE_P(Kinds, Faults, ::testing::ValuesIn(kFaultCases),
                         [](const auto& p) { return std::string(p.param.name); });

// A stalled command does not hold the reader: the state stays readable, and an
// unplug ends the stall at once.
TEST(FaultStall, ReleasesTheReaderWhileWaiting) {
  // A 60 s stall that only the unplug can end within the test's five-second bound.
  auto r = MakeReader({{"faults", json::array({{{"kind", "stall"}, {"at", "deviceClass"}, {"ms", 60000}}})}});
  long rv = 0;
  // rv is written by the thread and read only after join.
  std::thread caller([&] { rv = Escape(*r, Hex("12 01")).rv; });
  // Wait until the command is inside its stall, reading the state meanwhile.
  for (int i = 0; i < 2000 && r->State()["faults"][0]["fired"] == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Timing starts after the poll, so the bound measures only how long Unplugged takes to release
  // the stalled Escape.
  const auto start = std::chrono::steady_clock::now();
  r->Unplugged();
  caller.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  // The stalled command reports the unplug rather than a timeout.
  EXPECT_EQ(rv, IFD_NO_SUCH_DEVICE);
}

// Each malformed list makes SetFaults return false with a message in error instead of throwing.
// The first list lacks at, and the message names it.
TEST(FaultConfig, BadFaultsAreReportedNotThrown) {
  auto r = MakeReader();
  std::string error;
  EXPECT_FALSE(r->SetFaults(json::array({{{"kind", "stall"}}}), &error));
  EXPECT_NE(error.find("at"), std::string::npos) << error;
  // An unknown kind is refused.
  EXPECT_FALSE(r->SetFaults(json::array({{{"kind", "melt"}, {"at", "page"}}}), &error));
  // An sw that is not hex is refused.
  EXPECT_FALSE(r->SetFaults(json::array({{{"kind", "status"}, {"at", "page"}, {"sw", "zz"}}}), &error));
  // status with n is accepted at page in StatusAtPage but refused at auth.
  EXPECT_FALSE(r->SetFaults(json::array({{{"kind", "status"}, {"at", "auth"}, {"n", 3}}}), &error));
  // delay is accepted at detach in DelayAtDetach but refused at page.
  EXPECT_FALSE(r->SetFaults(json::array({{{"kind", "delay"}, {"at", "page"}, {"ms", 5}}}), &error));
  // An unknown key is refused rather than ignored.
  EXPECT_FALSE(r->SetFaults(json::array({{{"kind", "status"}, {"at", "page"}, {"colour", 1}}}), &error));
  // The list must be an array; an empty array is accepted.
  EXPECT_FALSE(r->SetFaults(json::object(), &error));
  EXPECT_TRUE(r->SetFaults(json::array(), &error));
}

}  // namespace
}  // namespace rigtest
