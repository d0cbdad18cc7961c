#include "relay/native/CodeMap.h"

#include <gtest/gtest.h>

#include "relay/RelayWire.h"

namespace rig::relay {
namespace {

TEST(CodeMap, StatusCodes) {
  const struct {
    long native;
    uint32_t windows;
  } cases[] = {
      {0, win::kSuccess},
      {0x8010001F, win::kUnsupportedFeature},  // pcsc-lite's unsupported feature
      {0x80100022, 0x80100022},                // already Windows' value: as is
      {0x8010002E, 0x8010002E},                // no readers available
      {0x8010001D, win::kNoService},
      {0x80100009, 0x80100009},                // unknown reader
      {0x80100069, 0x80100069},                // removed card
  };
  for (const auto& c : cases) EXPECT_EQ(StatusToWindows(c.native), c.windows) << std::hex << c.native;
}

TEST(CodeMap, ProtocolsBothWays) {
  const struct {
    unsigned long native;
    uint32_t windows;
  } toWindows[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, win::kProtocolRaw}, {1 | 4, 1 | win::kProtocolRaw}};
  for (const auto& c : toWindows) EXPECT_EQ(ProtocolToWindows(c.native), c.windows) << c.native;

  const struct {
    uint32_t windows;
    unsigned long native;
  } fromWindows[] = {{0, 0},
                     {1, 1},
                     {3, 3},
                     {win::kProtocolRaw, 4},
                     {win::kProtocolDefault, 3},
                     {win::kProtocolRaw | 2, 4 | 2}};
  for (const auto& c : fromWindows) EXPECT_EQ(ProtocolFromWindows(c.windows), c.native) << std::hex << c.windows;
}

TEST(CodeMap, CardStateBecomesTheHighestState) {
  const struct {
    unsigned long native;
    uint32_t windows;
  } cases[] = {
      {0x0000, win::kUnknown},
      {0x0001, win::kUnknown},  // SCARD_UNKNOWN
      {0x0002, win::kAbsent},
      {0x0004, win::kPresent},
      {0x0004 | 0x0008, win::kSwallowed},
      {0x0004 | 0x0010, win::kPowered},
      {0x0004 | 0x0010 | 0x0020, win::kNegotiable},
      {0x0004 | 0x0010 | 0x0040, win::kSpecific},
  };
  for (const auto& c : cases) EXPECT_EQ(CardStateToWindows(c.native), c.windows) << std::hex << c.native;
}

}  // namespace
}  // namespace rig::relay
