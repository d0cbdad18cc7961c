#include "relay/native/RelayService.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "FakePcsc.h"
#include "relay/native/ServiceMonitor.h"

namespace rig::relay {
namespace {

using testing::FakePcsc;

class RelayServiceTest : public ::testing::Test {
protected:
  explicit RelayServiceTest(RelayService::ServiceMode mode = RelayService::ServiceMode::Windows)
      : service_(pcsc_, [this](const std::string& l) { Log(l); }, false, mode) {}

  void Log(const std::string& line) {
    std::lock_guard lock(logMutex_);
    log_.push_back(line);
  }
  bool Logged(const std::string& text) {
    std::lock_guard lock(logMutex_);
    for (const auto& l : log_)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }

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
  std::mutex logMutex_;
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

// --- the Windows service: it stops when the last reader goes or pcscd restarts ---

constexpr uint32_t kNoReaders = 0x8010002E;  // the same value on both sides

// Every call a context or card of a stopped service can get, with its fields.
std::vector<std::pair<std::string, Writer>> CallsOn(uint32_t ctx, uint32_t card) {
  return {
      {"IsValidContext", Writer(Op::IsValidContext).U32(ctx)},
      {"Cancel", Writer(Op::Cancel).U32(ctx)},
      {"ListReaders", Writer(Op::ListReaders).U32(ctx).U8(0).Blob(Bytes{})},
      {"ListReaderGroups", Writer(Op::ListReaderGroups).U32(ctx)},
      {"GetStatusChange", Writer(Op::GetStatusChange).U32(ctx).U32(0).U32(1).Str("R1").U32(0)},
      {"Connect", Writer(Op::Connect).U32(ctx).Str("R1").U32(3).U32(0)},
      {"Reconnect", Writer(Op::Reconnect).U32(card).U32(3).U32(0).U32(0)},
      {"BeginTransaction", Writer(Op::BeginTransaction).U32(card)},
      {"EndTransaction", Writer(Op::EndTransaction).U32(card).U32(0)},
      {"Status", Writer(Op::Status).U32(card)},
      {"Transmit", Writer(Op::Transmit).U32(card).U32(1).Blob(Bytes{0xE0, 0xFE, 0, 0, 0}).U32(264)},
      {"Control", Writer(Op::Control).U32(card).U32(0x003136B0).Blob(Bytes{0x12, 0x01}).U32(264)},
      {"GetAttrib", Writer(Op::GetAttrib).U32(card).U32(0x00010100).U8(1).U32(256)},
      {"SetAttrib", Writer(Op::SetAttrib).U32(card).U32(0x00010100).Blob(Bytes{1})},
      {"Disconnect", Writer(Op::Disconnect).U32(card).U32(0)},
  };
}

TEST_F(RelayServiceTest, StoppedServiceAnswersEveryCallOfItsOldHandlesWithServiceStopped) {
  struct Stop {
    const char* how;
    std::function<void(RelayService&)> stop;
  };
  const Stop stops[] = {
      {"last reader gone", [](RelayService& s) { s.ReadersSeen(0, false); }},
      {"pcscd restarted", [](RelayService& s) { s.PcscdLost(); s.PcscdBack(); }},
  };
  for (const auto& stop : stops) {
    SCOPED_TRACE(stop.how);
    RelayService::Connection c = Greeted(1);
    service_.ReadersSeen(2, false);
    const uint32_t ctx = Establish(c);
    const uint32_t card = ConnectDirect(c, ctx);
    stop.stop(service_);

    const size_t before = pcsc_.Calls().size();
    for (auto& [name, request] : CallsOn(ctx, card)) {
      Reader r = Ask(c, request);
      EXPECT_EQ(r.U32(), win::kServiceStopped) << name;
    }
    // Answered by the relay: pcsc-lite's own codes for a dead context never show.
    EXPECT_EQ(pcsc_.Calls().size(), before);

    // A context made now works, with or without readers.
    const uint32_t fresh = Establish(c);
    pcsc_.listStatus = kNoReaders;
    EXPECT_EQ(Ask(c, Writer(Op::ListReaders).U32(fresh).U8(0).Blob(Bytes{})).U32(), kNoReaders);
    pcsc_.listStatus = 0;
    EXPECT_EQ(Ask(c, Writer(Op::ListReaders).U32(fresh).U8(0).Blob(Bytes{})).U32(), win::kSuccess);
    EXPECT_EQ(ConnectDirect(c, fresh) != 0, true);

    // The old context is still freed, once; its native context goes with it.
    EXPECT_EQ(Ask(c, Writer(Op::ReleaseContext).U32(ctx)).U32(), win::kSuccess);
    EXPECT_EQ(pcsc_.Calls().back().what, "Release");
    EXPECT_EQ(Ask(c, Writer(Op::ReleaseContext).U32(ctx)).U32(), win::kInvalidHandle);
    EXPECT_EQ(Ask(c, Writer(Op::Transmit).U32(card).U32(1).Blob(Bytes{1}).U32(10)).U32(), win::kInvalidHandle)
        << "its cards went with it";
    EXPECT_EQ(Ask(c, Writer(Op::ReleaseContext).U32(fresh)).U32(), win::kSuccess);
    service_.Closed(c);
  }
  EXPECT_TRUE(Logged("Windows service stopped (the last reader has gone)"));
  EXPECT_TRUE(Logged("Windows service stopped (pcscd has gone)"));
}

TEST_F(RelayServiceTest, OnlyALastReaderLeavingStopsTheService) {
  RelayService::Connection c = Greeted(1);
  // No reader yet: a context made now survives more empty listings.
  const uint32_t early = Establish(c);
  service_.ReadersSeen(0, false);
  service_.ReadersSeen(0, false);
  EXPECT_EQ(Ask(c, Writer(Op::IsValidContext).U32(early)).U32(), win::kSuccess);

  // Readers come and go while others stay.
  service_.ReadersSeen(2, false);
  service_.ReadersSeen(1, true);
  EXPECT_EQ(Ask(c, Writer(Op::IsValidContext).U32(early)).U32(), win::kSuccess);

  // The last of them goes: the stop.
  service_.ReadersSeen(0, false);
  EXPECT_EQ(Ask(c, Writer(Op::IsValidContext).U32(early)).U32(), win::kServiceStopped);

  // A context made with no reader works, until a wait woken by a change
  // finds no reader: one came and went, even if no listing ever showed it.
  const uint32_t whileEmpty = Establish(c);
  EXPECT_EQ(Ask(c, Writer(Op::IsValidContext).U32(whileEmpty)).U32(), win::kSuccess);
  service_.ReadersSeen(0, true);
  EXPECT_EQ(Ask(c, Writer(Op::IsValidContext).U32(whileEmpty)).U32(), win::kServiceStopped);

  // pcscd gone for a while: one stop, not one per failed look.
  const uint32_t before = Establish(c);
  service_.PcscdLost();
  const uint64_t epoch = service_.Epoch();
  service_.PcscdLost();
  EXPECT_EQ(service_.Epoch(), epoch);
  EXPECT_EQ(Ask(c, Writer(Op::IsValidContext).U32(before)).U32(), win::kServiceStopped);
}

TEST_F(RelayServiceTest, ACallThatFindsTheListEmptyIsItselfTheStop) {
  RelayService::Connection c = Greeted(1);
  service_.ReadersSeen(1, false);
  const uint32_t a = Establish(c);
  const uint32_t b = Establish(c);
  pcsc_.listStatus = kNoReaders;
  // The monitor has not seen it yet; the program's own listing counts.
  EXPECT_EQ(Ask(c, Writer(Op::ListReaders).U32(a).U8(0).Blob(Bytes{})).U32(), win::kServiceStopped);
  EXPECT_EQ(Ask(c, Writer(Op::IsValidContext).U32(b)).U32(), win::kServiceStopped);
  const uint32_t fresh = Establish(c);
  EXPECT_EQ(Ask(c, Writer(Op::ListReaders).U32(fresh).U8(0).Blob(Bytes{})).U32(), kNoReaders);
}

TEST_F(RelayServiceTest, AWaitInProgressEndsWithServiceStopped) {
  RelayService::Connection c = Greeted(1);
  service_.ReadersSeen(1, false);
  const uint32_t ctx = Establish(c);
  uint32_t status = 0;
  std::thread waiter([&] {
    RelayService::Connection second = Greeted(1);
    Bytes resp;
    const Writer w = Writer(Op::GetStatusChange).U32(ctx).U32(0xFFFFFFFF).U32(1).Str("R1").U32(0);
    EXPECT_TRUE(service_.Handle(second, w.Payload(), &resp));
    status = Reader(resp).U32();
  });
  pcsc_.AwaitWaiter();
  service_.ReadersSeen(0, false);
  waiter.join();
  EXPECT_EQ(status, win::kServiceStopped);
  EXPECT_TRUE(pcsc_.Called("Cancel"));
}

// What SCardAccessStartedEvent's event shows: reset by a stop, set by a
// reader's arrival or (unless refused) a new context; a long poll answers as
// soon as the state differs from what the caller knows.
TEST_F(RelayServiceTest, StartedStateFollowsStopsReadersAndNewContexts) {
  RelayService::Connection c = Greeted(1);
  auto state = [&](uint32_t known, uint32_t timeout) {
    Reader r = Ask(c, Writer(Op::ServiceState).U32(known).U32(timeout));
    EXPECT_EQ(r.U32(), win::kSuccess);
    return r.U32();
  };
  EXPECT_EQ(state(1, 0), 0u);  // no reader yet, no context
  service_.ReadersSeen(1, false);
  EXPECT_EQ(state(0, 0), 1u);
  Establish(c);
  service_.ReadersSeen(0, false);  // the last reader went
  EXPECT_EQ(state(1, 0), 0u);

  // A long poll wakes on the arrival, not at its time-out.
  uint32_t woke = 2;
  const auto begin = std::chrono::steady_clock::now();
  std::thread poll([&] {
    RelayService::Connection second = Greeted(1);
    Bytes resp;
    EXPECT_TRUE(service_.Handle(second, Writer(Op::ServiceState).U32(0).U32(900).Payload(), &resp));
    Reader r(resp);
    r.U32();
    woke = r.U32();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  service_.ReadersSeen(1, true);
  poll.join();
  EXPECT_EQ(woke, 1u);
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(600));

  // A context made while stopped: by default it works and keeps the service
  // running; refused, it is SCARD_E_NO_SERVICE until a reader arrives.
  service_.ReadersSeen(0, false);
  Establish(c);
  EXPECT_EQ(state(0, 0), 1u);
  service_.SetRefuseContextsWhileStopped(true);
  service_.ReadersSeen(0, true);
  EXPECT_EQ(state(1, 0), 0u);
  Reader refused = Ask(c, Writer(Op::EstablishContext).U32(2));
  EXPECT_EQ(refused.U32(), win::kNoService);
  EXPECT_EQ(state(1, 0), 0u);
  service_.ReadersSeen(1, true);
  EXPECT_EQ(state(0, 0), 1u);
  Establish(c);
}

class RawServiceTest : public RelayServiceTest {
protected:
  RawServiceTest() : RelayServiceTest(RelayService::ServiceMode::Raw) {}
};

TEST_F(RawServiceTest, PcscLitesAnswersPassUnchanged) {
  RelayService::Connection c = Greeted(1);
  service_.ReadersSeen(1, false);
  const uint32_t ctx = Establish(c);
  const uint32_t card = ConnectDirect(c, ctx);
  service_.ReadersSeen(0, false);
  service_.PcscdLost();
  EXPECT_EQ(Ask(c, Writer(Op::IsValidContext).U32(ctx)).U32(), win::kSuccess);
  pcsc_.listStatus = kNoReaders;
  EXPECT_EQ(Ask(c, Writer(Op::ListReaders).U32(ctx).U8(0).Blob(Bytes{})).U32(), kNoReaders);
  pcsc_.transmitStatus = 0x80100003;  // a context of a pcscd that has gone
  EXPECT_EQ(Ask(c, Writer(Op::Transmit).U32(card).U32(1).Blob(Bytes{1}).U32(10)).U32(), win::kInvalidHandle);
  EXPECT_FALSE(Logged("Windows service stopped"));
}

// The monitor against a scripted pcsc-lite: a call whose answer may mean a
// stop makes it look at once, so the answer already tells the stop.
TEST_F(RelayServiceTest, MonitorLooksWhenACallMeetsAVanishedReaderOrADeadPcscd) {
  ServiceMonitor monitor(pcsc_, service_, [this](const std::string& l) { Log(l); });
  monitor.Start();
  pcsc_.AwaitWaiter();  // listed R1 and R2, waits for a change
  RelayService::Connection c = Greeted(1);
  const uint32_t ctx = Establish(c);
  const uint32_t card = ConnectDirect(c, ctx);

  // The reader went (the device detached); the program meets it first.
  pcsc_.listStatus = kNoReaders;
  pcsc_.transmitStatus = 0x80100017;  // SCARD_E_READER_UNAVAILABLE
  EXPECT_EQ(Ask(c, Writer(Op::Transmit).U32(card).U32(1).Blob(Bytes{1}).U32(10)).U32(), win::kServiceStopped);

  // A device arrives; then pcscd goes: pcsc-lite's answer for the dead context
  // becomes Windows' stop.
  pcsc_.listStatus = 0;
  pcsc_.transmitStatus = 0;
  const uint32_t ctx2 = Establish(c);
  const uint32_t card2 = ConnectDirect(c, ctx2);
  EXPECT_EQ(Ask(c, Writer(Op::Transmit).U32(card2).U32(1).Blob(Bytes{1}).U32(10)).U32(), win::kSuccess);
  pcsc_.listStatus = 0x8010001D;     // SCARD_E_NO_SERVICE
  pcsc_.transmitStatus = 0x8010001D;
  EXPECT_EQ(Ask(c, Writer(Op::Transmit).U32(card2).U32(1).Blob(Bytes{1}).U32(10)).U32(), win::kServiceStopped);
  EXPECT_TRUE(Logged("lost pcscd"));

  pcsc_.listStatus = 0;
  pcsc_.transmitStatus = 0;
  const uint32_t ctx3 = Establish(c);
  EXPECT_EQ(Ask(c, Writer(Op::ListReaders).U32(ctx3).U8(0).Blob(Bytes{})).U32(), win::kSuccess);
  monitor.Stop();
}

}  // namespace
}  // namespace rig::relay
