#include "relay/RelayWire.h"

#include <gtest/gtest.h>

namespace rig::relay {
namespace {

TEST(RelayWire, FieldsRoundTripLittleEndian) {
  Writer w(Op::Control);
  w.U8(0xAB).U32(0x003136B0).U64(0x1122334455667788ull).Blob(Bytes{0x12, 0x01}).Str("");
  const Bytes& p = w.Payload();
  // op 17 LE, then the fields; the control code reaches the wire as B0 36 31 00.
  ASSERT_EQ(p.size(), 2u + 1 + 4 + 8 + 4 + 2 + 4);
  EXPECT_EQ(p[0], static_cast<uint8_t>(Op::Control));
  EXPECT_EQ(p[1], 0);
  EXPECT_EQ((Bytes{p[3], p[4], p[5], p[6]}), (Bytes{0xB0, 0x36, 0x31, 0x00}));

  Reader r(p);
  EXPECT_EQ(r.U16(), static_cast<uint16_t>(Op::Control));
  EXPECT_EQ(r.U8(), 0xAB);
  EXPECT_EQ(r.U32(), 0x003136B0u);
  EXPECT_EQ(r.U64(), 0x1122334455667788ull);
  EXPECT_EQ(r.Blob(), (Bytes{0x12, 0x01}));
  EXPECT_EQ(r.Str(), "");
  EXPECT_TRUE(r.Finished());
}

TEST(RelayWire, FrameCarriesPayloadLength) {
  const Bytes frame = Writer(Op::Cancel).U32(7).Frame();
  ASSERT_EQ(frame.size(), 4u + 6);
  uint32_t length = 0;
  ASSERT_TRUE(PayloadLength(frame.data(), &length));
  EXPECT_EQ(length, 6u);
}

TEST(RelayWire, OversizedFrameIsRefused) {
  const uint8_t big[4] = {0x01, 0x00, 0x04, 0x00};  // 256 KiB + 1
  const uint8_t max[4] = {0x00, 0x00, 0x04, 0x00};
  uint32_t length = 0;
  EXPECT_FALSE(PayloadLength(big, &length));
  EXPECT_TRUE(PayloadLength(max, &length));
}

TEST(RelayWire, ShortPayloadFailsAndReadsZero) {
  const Bytes p = {0x01, 0x02, 0x03};
  Reader r(p);
  EXPECT_EQ(r.U16(), 0x0201);
  EXPECT_EQ(r.U32(), 0u);  // only one byte left
  EXPECT_FALSE(r.Ok());
  EXPECT_EQ(r.U8(), 0);  // stays failed
  EXPECT_FALSE(r.Finished());
}

TEST(RelayWire, BlobLongerThanPayloadFailsWithoutAllocating) {
  // A blob that claims 4 GiB inside an 8-byte payload.
  const Bytes p = {0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4};
  Reader r(p);
  EXPECT_TRUE(r.Blob().empty());
  EXPECT_FALSE(r.Ok());
}

TEST(RelayWire, LeftoverBytesAreNotFinished) {
  const Bytes p = Writer().U32(1).U8(0).Payload();
  Reader r(p);
  r.U32();
  EXPECT_TRUE(r.Ok());
  EXPECT_FALSE(r.Finished());
}

TEST(RelayWire, OpNames) {
  EXPECT_STREQ(OpName(static_cast<uint16_t>(Op::Hello)), "Hello");
  EXPECT_STREQ(OpName(static_cast<uint16_t>(Op::SetAttrib)), "SetAttrib");
  EXPECT_STREQ(OpName(0), "?");
  EXPECT_STREQ(OpName(kLastOp + 1), "?");
}

}  // namespace
}  // namespace rig::relay
