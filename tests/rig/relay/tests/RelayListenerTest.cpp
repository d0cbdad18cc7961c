#include "relay/native/RelayListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "FakePcsc.h"

namespace rig::relay {
namespace {

using testing::FakePcsc;

// A bare client speaking the wire protocol over a real socket.
class Client {
public:
  explicit Client(uint16_t port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~Client() { close(fd_); }
  bool Connected() const { return connected_; }

  bool SendRaw(const Bytes& b) { return send(fd_, b.data(), b.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(b.size()); }
  // The answer's payload, or nothing when the relay closed the connection.
  std::optional<Bytes> Ask(const Writer& w) {
    if (!SendRaw(w.Frame())) return std::nullopt;
    uint8_t header[4];
    uint32_t length = 0;
    if (!Read(header, 4) || !PayloadLength(header, &length)) return std::nullopt;
    Bytes payload(length);
    if (!Read(payload.data(), length)) return std::nullopt;
    return payload;
  }
  bool Greet(uint64_t session) {
    const auto r = Ask(Writer(Op::Hello).U32(kMagic).U32(kVersion).U64(session).U32(1).U32(32));
    return r && Reader(*r).U32() == win::kSuccess;
  }
  bool ClosedByPeer() {
    uint8_t b;
    return recv(fd_, &b, 1, 0) == 0;
  }

private:
  bool Read(uint8_t* p, size_t n) {
    while (n) {
      const ssize_t got = recv(fd_, p, n, 0);
      if (got <= 0) return false;
      p += got;
      n -= static_cast<size_t>(got);
    }
    return true;
  }
  int fd_ = -1;
  bool connected_ = false;
};

class RelayListenerTest : public ::testing::Test {
protected:
  RelayListenerTest() : service_(pcsc_, [](const std::string&) {}, false), listener_(service_, [](const std::string&) {}) {}
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(listener_.Listen(0, &error)) << error;
    run_ = std::async(std::launch::async, [this] { return listener_.Run(); });
  }
  void TearDown() override {
    if (run_.valid()) {
      listener_.Stop();
      run_.get();
    }
  }
  uint32_t Establish(Client& c) {
    const auto r = c.Ask(Writer(Op::EstablishContext).U32(2));
    Reader reader(*r);
    EXPECT_EQ(reader.U32(), win::kSuccess);
    return reader.U32();
  }

  FakePcsc pcsc_;
  RelayService service_;
  RelayListener listener_;
  std::future<bool> run_;
};

TEST_F(RelayListenerTest, CancelFromAnotherThreadsConnectionEndsAWait) {
  Client waiter(listener_.Port()), canceller(listener_.Port());
  ASSERT_TRUE(waiter.Greet(5));
  ASSERT_TRUE(canceller.Greet(5));  // same process
  const uint32_t ctx = Establish(waiter);

  auto wait = std::async(std::launch::async, [&] {
    return waiter.Ask(Writer(Op::GetStatusChange).U32(ctx).U32(0xFFFFFFFF).U32(1).Str("R1").U32(0));
  });
  pcsc_.AwaitWaiter();
  const auto cancelled = canceller.Ask(Writer(Op::Cancel).U32(ctx));
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(Reader(*cancelled).U32(), win::kSuccess);

  const auto answer = wait.get();
  ASSERT_TRUE(answer);
  Reader r(*answer);
  EXPECT_EQ(r.U32(), 0x80100002u);  // SCARD_E_CANCELLED
  EXPECT_EQ(r.U32(), 1u);
}

TEST_F(RelayListenerTest, StopEndsWaitsClosesConnectionsAndReleasesContexts) {
  Client c(listener_.Port());
  ASSERT_TRUE(c.Greet(9));
  const uint32_t ctx = Establish(c);
  auto wait = std::async(std::launch::async, [&] {
    return c.Ask(Writer(Op::GetStatusChange).U32(ctx).U32(0xFFFFFFFF).U32(1).Str("R1").U32(0));
  });
  pcsc_.AwaitWaiter();

  listener_.Stop();
  EXPECT_TRUE(run_.get());  // every connection thread ended
  wait.get();               // answered or closed; either way no longer blocked
  EXPECT_TRUE(pcsc_.Called("Cancel"));
  EXPECT_TRUE(pcsc_.Called("Release"));
  EXPECT_EQ(service_.Handles().Count(), 0u);
}

TEST_F(RelayListenerTest, OversizedFrameClosesOnlyThatConnection) {
  Client bad(listener_.Port()), good(listener_.Port());
  ASSERT_TRUE(good.Greet(3));
  ASSERT_TRUE(bad.SendRaw(Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_TRUE(bad.ClosedByPeer());
  const uint32_t ctx = Establish(good);
  EXPECT_NE(ctx, 0u);
}

TEST_F(RelayListenerTest, ConnectionClosedBeforeGreetingLeavesNothing) {
  {
    Client c(listener_.Port());
    ASSERT_TRUE(c.Connected());
  }
  Client c(listener_.Port());
  ASSERT_TRUE(c.Greet(4));
  EXPECT_NE(Establish(c), 0u);
}

// A call stuck in pcsc-lite is named in the log while it is still stuck, and
// again when it returns; a wait without a time-out is never slow.
TEST(RelayListenerSlowCallTest, ACallStuckInPcscLiteIsLoggedWhileItWaits) {
  std::mutex mutex;
  std::vector<std::string> lines;
  auto log = [&](const std::string& line) {
    std::lock_guard lock(mutex);
    lines.push_back(line);
  };
  auto logged = [&](const std::string& part) {
    std::lock_guard lock(mutex);
    for (const auto& line : lines)
      if (line.find(part) != std::string::npos) return true;
    return false;
  };
  auto await = [&](const std::string& part) {
    for (int i = 0; i < 500 && !logged(part); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return logged(part);
  };
  FakePcsc pcsc;
  RelayService service(pcsc, log, false);
  RelayListener listener(service, log);
  listener.SetSlowCallThreshold(std::chrono::milliseconds(50));
  std::string error;
  ASSERT_TRUE(listener.Listen(0, &error)) << error;
  auto run = std::async(std::launch::async, [&] { return listener.Run(); });

  Client waiter(listener.Port()), canceller(listener.Port());
  ASSERT_TRUE(waiter.Greet(7));
  ASSERT_TRUE(canceller.Greet(7));
  const auto established = waiter.Ask(Writer(Op::EstablishContext).U32(2));
  ASSERT_TRUE(established);
  Reader er(*established);
  ASSERT_EQ(er.U32(), win::kSuccess);
  const uint32_t ctx = er.U32();

  // INFINITE: waiting is what was asked for.
  auto endless = std::async(std::launch::async, [&] {
    return waiter.Ask(Writer(Op::GetStatusChange).U32(ctx).U32(0xFFFFFFFF).U32(1).Str("R1").U32(0));
  });
  pcsc.AwaitWaiter();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(logged("still waiting"));
  ASSERT_TRUE(canceller.Ask(Writer(Op::Cancel).U32(ctx)));
  ASSERT_TRUE(endless.get());

  // A 20 ms time-out that the (fake) library does not keep: slow after 70 ms.
  auto stuck = std::async(std::launch::async, [&] {
    return waiter.Ask(Writer(Op::GetStatusChange).U32(ctx).U32(20).U32(1).Str("R1").U32(0));
  });
  pcsc.AwaitWaiter();
  EXPECT_TRUE(await("pid 1 GetStatusChange still waiting in pcsc-lite after "));
  EXPECT_FALSE(logged("returned after"));
  ASSERT_TRUE(canceller.Ask(Writer(Op::Cancel).U32(ctx)));
  ASSERT_TRUE(stuck.get());
  EXPECT_TRUE(await("pid 1 GetStatusChange returned after "));
  {
    std::lock_guard lock(mutex);
    size_t slow = 0;
    for (const auto& line : lines) slow += line.find("still waiting") != std::string::npos;
    EXPECT_EQ(slow, 1u) << "logged once per call";
  }

  listener.Stop();
  EXPECT_TRUE(run.get());
}

}  // namespace
}  // namespace rig::relay
