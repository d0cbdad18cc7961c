// Shared pieces of the model's tests: a reader from a JSON description, the
// commands as the program sends them, and a whole flash run.
#pragma once
#include <gtest/gtest.h>
#include <ifdhandler.h>

#include <memory>
#include <string>

#include "ContainerMaker.h"
#include "SimReader.h"

namespace rigtest {

using rig::Bytes;
using nlohmann::json;

inline const Key kTestKey = {0x2B, 0x7E, 0x15, 0x16, 0x28, 0xAE, 0xD2, 0xA6,
                             0xAB, 0xF7, 0x15, 0x88, 0x09, 0xCF, 0x4F, 0x3C};
inline const char kTestKeyHex[] = "2B7E151628AED2A6ABF7158809CF4F3C";

inline Bytes Hex(const std::string& text) {
  Bytes out;
  EXPECT_TRUE(rig::ParseHexBytes(text, &out)) << text;
  return out;
}

// A vendor-driver reader with the test key; `extra` overrides or adds keys.
inline std::unique_ptr<rig::SimReader> MakeReader(const json& extra = json::object()) {
  json config = {{"id", "r1"}, {"serial", "RF0042"}, {"key", kTestKeyHex}, {"firmware", "1.00"},
                 {"bootloader", "1.3"}};
  for (auto it = extra.begin(); it != extra.end(); ++it) config[it.key()] = it.value();
  std::string error;
  auto reader = rig::SimReader::FromJson(config, &error);
  EXPECT_TRUE(reader) << error;
  return reader;
}

struct Reply {
  long rv = -1;
  Bytes data;
  uint16_t Sw() const {
    return data.size() >= 2 ? static_cast<uint16_t>(data[data.size() - 2] << 8 | data.back()) : 0;
  }
};

inline Reply Escape(rig::SimReader& r, const Bytes& in, uint32_t code = rig::kCtlEscapeWindows) {
  Reply reply;
  reply.rv = r.Control(code, in, 264, &reply.data);
  return reply;
}

inline Reply Apdu(rig::SimReader& r, const Bytes& apdu) {
  Reply reply;
  reply.rv = r.Transmit(apdu, &reply.data);
  return reply;
}

inline Bytes PageApdu(const FlashImage& image, int page) {
  Bytes apdu = {0xE0, 0xF1, static_cast<uint8_t>((page * 128) >> 8), static_cast<uint8_t>(page * 128), 0x80};
  apdu.insert(apdu.end(), image.enciphered.begin() + page * 128, image.enciphered.begin() + page * 128 + 128);
  return apdu;
}

// As the program sends it: Cmac1, then Cmac2 for 448 pages or 16 zero bytes.
inline Bytes AuthApdu(const FlashImage& image, int pageCount) {
  Bytes apdu = {0xE0, 0xFC, 0x00, 0x00, 0x20};
  apdu.insert(apdu.end(), image.cmac1.begin(), image.cmac1.end());
  if (pageCount == 448) apdu.insert(apdu.end(), image.cmac2.begin(), image.cmac2.end());
  else apdu.insert(apdu.end(), 16, 0x00);
  return apdu;
}

// Start and every page; the first status word other than 90 00 (or 90 00).
inline uint16_t SendPages(rig::SimReader& r, const FlashImage& image, int pageCount) {
  Reply start = Apdu(r, Hex("E0 F0 00 00 00"));
  if (start.rv != IFD_SUCCESS || start.Sw() != 0x9000) return start.Sw();
  for (int page = 0; page < pageCount; ++page) {
    Reply reply = Apdu(r, PageApdu(image, page));
    if (reply.rv != IFD_SUCCESS || reply.Sw() != 0x9000) return reply.Sw();
  }
  return 0x9000;
}

// A reader in DFU mode, powered as by a shared connection.
inline void EnterDfu(rig::SimReader& r) {
  r.Arrived(rig::Mode::Dfu);
  Bytes atr;
  ASSERT_EQ(r.PowerUp(&atr), IFD_SUCCESS);
}

}  // namespace rigtest
