#include "relay/native/RelayService.h"

#include <gtest/gtest.h>

#include "FakePcsc.h"

namespace rig::relay {
namespace {

using testing::FakePcsc;

class RelayServiceTest : public ::testing::Test {
protected:
  RelayServiceTest() : service_(pcsc_, [this](const std::string& l) { log_.push_back(l); }, false) {}

  static Bytes Hello(uint64_t session, uint32_t magic = kMagic, uint32_t version = kVersion) {
    return Writer(Op::Hello).U32(magic).U32(version).U64(session).U32(42).U32(32).Payload();
  }
  RelayService::Connection Greeted(uint64_t session) {
    RelayService::Connection c;
    Bytes resp;
    EXPECT_TRUE(service_.Handle(c, Hello(session), &resp));
    EXPECT_EQ(Reader(resp).U32(), win::kSuccess);
    return c;
  }
  // Sends a request that must be answered; returns a reader over the answer.
  Reader Ask(RelayService::Connection& c, const Writer& w) {
    last_.clear();
    EXPECT_TRUE(service_.Handle(c, w.Payload(), &last_));
    return Reader(last_);
  }
  uint32_t Establish(RelayService::Connection& c) {
    Reader r = Ask(c, Writer(Op::EstablishContext).U32(2));
    EXPECT_EQ(r.U32(), win::kSuccess);
    return r.U32();
  }
  uint32_t ConnectDirect(RelayService::Connection& c, uint32_t ctx, uint32_t* active = nullptr) {
    Reader r = Ask(c, Writer(Op::Connect).U32(ctx).Str("R1").U32(3).U32(0));
    EXPECT_EQ(r.U32(), win::kSuccess);
    const uint32_t card = r.U32();
    const uint32_t proto = r.U32();
    if (active) *active = proto;
    return card;
  }

  FakePcsc pcsc_;
  std::vector<std::string> log_;
  RelayService service_;
  Bytes last_;
};

TEST_F(RelayServiceTest, ConnectionMustGreetFirstWithTheRightMagic) {
  RelayService::Connection c;
  Bytes resp;
  EXPECT_FALSE(service_.Handle(c, Writer(Op::EstablishContext).U32(2).Payload(), &resp));
  EXPECT_FALSE(service_.Handle(c, Hello(1, 0x12345678), &resp));
  EXPECT_FALSE(service_.Handle(c, Bytes{0x01}, &resp));
  EXPECT_FALSE(c.greeted);
  EXPECT_FALSE(pcsc_.Called("Establish"));
}

TEST_F(RelayServiceTest, OtherProtocolVersionIsAnsweredNoService) {
  RelayService::Connection c;
  Bytes resp;
  ASSERT_TRUE(service_.Handle(c, Hello(1, kMagic, kVersion + 1), &resp));
  EXPECT_EQ(Reader(resp).U32(), win::kNoService);
  EXPECT_FALSE(c.greeted);
}

TEST_F(RelayServiceTest, MalformedRequestsCloseTheConnection) {
  RelayService::Connection c = Greeted(1);
  const uint32_t ctx = Establish(c);
  Bytes resp;
  const Bytes cases[] = {
      Writer(Op::Cancel).Payload(),                          // field missing
      Writer(Op::Cancel).U32(ctx).U8(0).Payload(),           // byte left over
      Writer().U16(kLastOp + 1).U32(ctx).Payload(),          // unknown operation
      Writer(Op::Hello).U32(kMagic).Payload(),               // a second Hello
      Writer(Op::GetStatusChange).U32(ctx).U32(0).U32(100000).Payload(),  // absurd count
      Writer(Op::GetAttrib).U32(1).U32(0x10100).U8(3).U32(4).Payload(),    // unknown mode
  };
  for (const auto& request : cases) EXPECT_FALSE(service_.Handle(c, request, &resp));
}

TEST_F(RelayServiceTest, HandlesAreThirtyTwoBitAndMappedToNative) {
  RelayService::Connection c = Greeted(1);
  const uint32_t ctx = Establish(c);
  EXPECT_NE(static_cast<NativeHandle>(ctx), FakePcsc::kFirstContext + 1);

  Reader r = Ask(c, Writer(Op::ListReaders).U32(ctx).U8(0).Blob(Bytes{}));
  EXPECT_EQ(r.U32(), win::kSuccess);
  EXPECT_EQ(r.Blob(), pcsc_.readers);
  EXPECT_TRUE(r.Finished());
  const auto calls = pcsc_.Calls();
  EXPECT_EQ(calls.back().what, "ListReaders");
  EXPECT_EQ(calls.back().handle, FakePcsc::kFirstContext + 1);
  EXPECT_EQ(calls.back().a, 0u);  // no groups: null, all readers
}

TEST_F(RelayServiceTest, ControlCodeAndCapacityPassUnchangedAndStatusIsTranslated) {
  RelayService::Connection c = Greeted(1);
  const uint32_t card = ConnectDirect(c, Establish(c));

  Reader ok = Ask(c, Writer(Op::Control).U32(card).U32(0x003136B0).Blob(Bytes{0x12, 0x01}).U32(264));
  EXPECT_EQ(ok.U32(), win::kSuccess);
  EXPECT_EQ(ok.U32(), 4u);
  EXPECT_EQ(ok.Blob(), pcsc_.controlReply);
  const auto call = pcsc_.Calls().back();
  EXPECT_EQ(call.what, "Control");
  EXPECT_EQ(call.a, 0x003136B0u);
  EXPECT_EQ(call.b, 264u);

  pcsc_.controlStatus = FakePcsc::kNativeUnsupported;  // e.g. 2049 refused by the driver
  Reader refused = Ask(c, Writer(Op::Control).U32(card).U32(0x00312004).Blob(Bytes{}).U32(12));
  EXPECT_EQ(refused.U32(), win::kUnsupportedFeature);
  EXPECT_EQ(refused.U32(), 0u);
  EXPECT_TRUE(refused.Blob().empty());
}

TEST_F(RelayServiceTest, ProtocolsAndCardStateAreWindowsOnTheWire) {
  RelayService::Connection c = Greeted(1);
  const uint32_t ctx = Establish(c);
  uint32_t active = 0;
  const uint32_t card = ConnectDirect(c, ctx, &active);
  EXPECT_EQ(active, win::kProtocolRaw);

  Reader r = Ask(c, Writer(Op::Connect).U32(ctx).Str("R2").U32(2).U32(win::kProtocolRaw | 1));
  EXPECT_EQ(r.U32(), win::kSuccess);
  EXPECT_EQ(pcsc_.Calls().back().what, "Connect:R2");
  EXPECT_EQ(pcsc_.Calls().back().b, 4u | 1u);

  Reader s = Ask(c, Writer(Op::Status).U32(card));
  EXPECT_EQ(s.U32(), win::kSuccess);
  EXPECT_EQ(s.Blob(), (Bytes{'R', '1', 0, 0}));  // a multi-string, as Windows gives it
  EXPECT_EQ(s.U32(), win::kNegotiable);
  EXPECT_EQ(s.U32(), win::kProtocolRaw);
  EXPECT_EQ(s.Blob(), (Bytes{0x3B, 0x00}));

  pcsc_.connectProtocol = 1;
  Reader t = Ask(c, Writer(Op::Transmit).U32(card).U32(1).Blob(Bytes{0xE0, 0xFE, 0, 0, 0}).U32(264));
  EXPECT_EQ(t.U32(), win::kSuccess);
  EXPECT_EQ(t.U32(), 7u);
  EXPECT_EQ(t.Blob(), (Bytes{0xE0, 0xFE, 0, 0, 0, 0x90, 0x00}));
  EXPECT_EQ(pcsc_.Calls().back().a, 1u);
}

TEST_F(RelayServiceTest, AttributeModesReachPcscLite) {
  RelayService::Connection c = Greeted(1);
  const uint32_t card = ConnectDirect(c, Establish(c));
  Reader len = Ask(c, Writer(Op::GetAttrib).U32(card).U32(0x00010100).U8(0).U32(0));
  EXPECT_EQ(len.U32(), win::kSuccess);
  EXPECT_EQ(len.U32(), 5u);
  EXPECT_TRUE(len.Blob().empty());

  Reader small = Ask(c, Writer(Op::GetAttrib).U32(card).U32(0x00010100).U8(1).U32(2));
  EXPECT_EQ(small.U32(), win::kInsufficientBuffer);
  EXPECT_EQ(small.U32(), 5u);

  Reader full = Ask(c, Writer(Op::GetAttrib).U32(card).U32(0x00010100).U8(1).U32(256));
  EXPECT_EQ(full.U32(), win::kSuccess);
  EXPECT_EQ(full.U32(), 5u);
  EXPECT_EQ(full.Blob(), (Bytes{'V', 'e', 'n', 'd', 0}));
}

TEST_F(RelayServiceTest, AnotherProcessCannotUseAHandle) {
  RelayService::Connection a = Greeted(1);
  RelayService::Connection b = Greeted(2);
  const uint32_t ctx = Establish(a);
  const uint32_t card = ConnectDirect(a, ctx);
  const size_t before = pcsc_.Calls().size();

  EXPECT_EQ(Ask(b, Writer(Op::ListReaders).U32(ctx).U8(0).Blob(Bytes{})).U32(), win::kInvalidHandle);
  EXPECT_EQ(Ask(b, Writer(Op::Transmit).U32(card).U32(1).Blob(Bytes{1}).U32(10)).U32(), win::kInvalidHandle);
  EXPECT_EQ(Ask(b, Writer(Op::Disconnect).U32(card).U32(0)).U32(), win::kInvalidHandle);
  EXPECT_EQ(Ask(a, Writer(Op::Cancel).U32(card)).U32(), win::kInvalidHandle);  // card is no context
  EXPECT_EQ(pcsc_.Calls().size(), before);
}

TEST_F(RelayServiceTest, DisconnectAndReleaseForgetTheirHandles) {
  RelayService::Connection c = Greeted(1);
  const uint32_t ctx = Establish(c);
  const uint32_t card = ConnectDirect(c, ctx);
  EXPECT_EQ(Ask(c, Writer(Op::Disconnect).U32(card).U32(2)).U32(), win::kSuccess);
  EXPECT_EQ(pcsc_.Calls().back().a, 2u);  // SCARD_UNPOWER_CARD passes as is
  EXPECT_EQ(Ask(c, Writer(Op::Disconnect).U32(card).U32(0)).U32(), win::kInvalidHandle);
  EXPECT_EQ(Ask(c, Writer(Op::ReleaseContext).U32(ctx)).U32(), win::kSuccess);
  EXPECT_EQ(Ask(c, Writer(Op::IsValidContext).U32(ctx)).U32(), win::kInvalidHandle);
  EXPECT_EQ(service_.Handles().Count(), 0u);
}

TEST_F(RelayServiceTest, LastConnectionOfASessionReleasesWhatItLeftOpen) {
  RelayService::Connection first = Greeted(7);
  RelayService::Connection second = Greeted(7);  // same process, second connection
  RelayService::Connection other = Greeted(8);
  const uint32_t ctx = Establish(first);
  ConnectDirect(first, ctx);
  Establish(other);

  service_.Closed(second);
  EXPECT_FALSE(pcsc_.Called("Release"));
  // The session is still alive: the first connection's handles still work.
  EXPECT_EQ(Ask(first, Writer(Op::IsValidContext).U32(ctx)).U32(), win::kSuccess);

  service_.Closed(first);
  const auto calls = pcsc_.Calls();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[calls.size() - 2].what, "Disconnect");
  EXPECT_EQ(calls[calls.size() - 2].a, 0u);  // SCARD_LEAVE_CARD
  EXPECT_EQ(calls.back().what, "Release");
  EXPECT_EQ(calls.back().handle, FakePcsc::kFirstContext + 1);
  EXPECT_EQ(service_.Handles().Count(), 1u);  // the other process's context stays
}

}  // namespace
}  // namespace rig::relay
