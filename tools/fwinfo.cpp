// fwinfo: reads a firmware container with the program's own parser and prints
// what the program sees in it. Exits 0 only for a valid update container.
#include <cstdio>
#include <string>

#include "base/FW_Format.h"
#include "firmware/FW_Firmware.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: fwinfo FILE\n", stderr);
    return 2;
  }
  rf::TFirmware firmware;
  if (firmware.LoadFromFile(argv[1])) firmware.Parse();

  std::string products;
  for (uint16_t id : firmware.ProductIds) products += " " + rf::IntToHex(id, 4);
  size_t recordBytes = 0;
  const std::vector<rf::TEepromRecord> records = rf::EepromRecords(firmware.EepromBlock);
  for (const rf::TEepromRecord& record : records) recordBytes += record.Length;

  std::printf("kind: %d\n", static_cast<int>(firmware.Kind));
  std::printf("status: %d\n", static_cast<int>(firmware.Status));
  std::printf("version: %s\n", rf::FirmwareVersionText(firmware.VersionMajor, firmware.VersionMinor).c_str());
  std::printf("vendor: %s\n", rf::IntToHex(firmware.VendorId, 4).c_str());
  std::printf("products:%s\n", products.c_str());
  std::printf("records: %zu (%zu bytes)\n", records.size(), recordBytes);
  std::printf("product: %s\n", firmware.GetProductName().c_str());
  return firmware.Kind == rf::kFwKindUpdate ? 0 : 1;
}
