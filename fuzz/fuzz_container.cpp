// Fuzz target for the firmware container: loading from memory, validation
// of both kinds (update container, DFU image), the product list, the product
// name and the EEPROM record walk, also over bytes that are not a container.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "firmware/FW_Firmware.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const rf::TBytes bytes(data, data + size);

  // The record walk stays inside whatever block it is given and always moves
  // on (a length below the header's 11 bytes is walked as it stands).
  size_t next = 0;
  for (const rf::TEepromRecord& record : rf::EepromRecords(bytes)) {
    Check(record.Offset == next && record.Length >= 1 && record.Offset + record.Length <= bytes.size());
    next = record.Offset + record.Length;
  }

  rf::TFirmware firmware;
  if (!firmware.LoadFromBytes(bytes)) {
    Check(firmware.Kind == rf::kFwKindNone && !firmware.Parse());
    return 0;
  }
  const bool parsed = firmware.Parse();
  Check(parsed == (firmware.Kind == rf::kFwKindUpdate || firmware.Kind == rf::kFwKindDfu));
  if (!parsed) return 0;

  // Product ids: no duplicates, no terminator value.
  for (size_t i = 0; i < firmware.ProductIds.size(); ++i) {
    const uint16_t id = firmware.ProductIds[i];
    Check(id != 0x0000 && id != 0xFFFF && firmware.HasProductId(id));
    for (size_t j = 0; j < i; ++j) Check(firmware.ProductIds[j] != id);
  }
  (void)firmware.GetProductName();
  if (firmware.Kind == rf::kFwKindUpdate) {
    Check(firmware.Cmac1.size() == 16 && firmware.Cmac2.size() == 16);
    for (const rf::TEepromRecord& record : rf::EepromRecords(firmware.EepromBlock)) {
      Check(record.Offset + record.Length <= firmware.EepromBlock.size());
    }
  }
  (void)rf::ContainerCrc(firmware.Data, 0, firmware.Size() - 1);
  return 0;
}
