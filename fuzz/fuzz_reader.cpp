// Fuzz target for what the program reads from readers: the reader list as the
// service hands it over and every answer of the identification (escapes,
// control codes, attributes, the boot loader's version query), through the
// real PC/SC binding loaded from a library whose answers are the input
// (ReplyPcsc.cpp).
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "pcsc/FW_SimplePCSC.h"

extern "C" void ReplyPcscFeed(const uint8_t* data, size_t size);

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ReplyPcscFeed(data, size);
  rf::TPCSC pcsc(REPLY_PCSC_LIBRARY);
  pcsc.Refresh(true);
  for (const rf::TReaderItem& item : pcsc.Readers()) {
    const rf::TPCSCReader& reader = *item.Reader;
    Check(!item.Name.empty() && item.Name == reader.Name);
    Check(reader.SerialNumber.size() < 256 && reader.DisplayName.size() < 256);
    Check(reader.UpdateKind <= 3);
    Check(reader.IsDfu || reader.DfuState == 0);
  }
  // The same list again: nothing is added twice.
  const size_t count = pcsc.Readers().Count();
  pcsc.Refresh(true);
  Check(pcsc.Readers().Count() <= count);
  return 0;
}
