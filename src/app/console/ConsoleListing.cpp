// The console program's listing: the readers the window would list, and the
// readers whose escape the driver refuses, as a table or as JSON.
#include "app/console/ConsoleMain.h"

#include <algorithm>

#include "base/FW_Format.h"
#include "base/FW_Language.h"
#include "base/FW_Messages.h"
#include "app/FW_Report.h"
#include "app/console/ConsoleParts.h"
#include "app/console/ConsoleView.h"

namespace rf {

const StringArray msgStatusUpdate = {"Aktualisierung verfügbar", "update available", ""};

namespace {

const StringArray msgColReader = {"Lesegerät", "Reader", ""};
const StringArray msgColStatus = {"Status", "Status", ""};
const StringArray msgStatusDfu = {"DFU-Modus", "DFU mode", ""};
const StringArray msgStatusRefused = {"Treiber verweigert Escape", "driver refuses escape", ""};

// What the program's window would call the reader.
std::string ShownName(const TPCSCReader& reader) {
  return reader.DisplayName.empty() ? reader.Name : reader.DisplayName;
}

std::string DriverText(const TPCSCReader& reader) {
  if (reader.UsesMsCcid) return "MS CCID";
  if (reader.DriverMajor == 0 && reader.DriverMinor == 0) return "";
  return DecimalVersionText(reader.DriverMajor, reader.DriverMinor);
}

std::string FirmwareText(const TPCSCReader& reader) {
  if (reader.FirmwareMajor == 0 && reader.FirmwareMinor == 0) return "";
  if (reader.IsDfu) return DecimalVersionText(reader.FirmwareMajor, reader.FirmwareMinor);
  return FirmwareVersionText(reader.FirmwareMajor, reader.FirmwareMinor);
}

enum class TStatus { UpToDate, UpdateAvailable, Dfu, EscapeRefused };

TStatus StatusOf(const TFWTestForm& form, const TPCSCReader& reader) {
  if (reader.IsDfu) return TStatus::Dfu;
  const uint32_t major = form.Firmware ? form.Firmware->VersionMajor : 0;
  const uint32_t minor = form.Firmware ? form.Firmware->VersionMinor : 0;
  if (form.IsPending(reader) || IsOlder(reader.FirmwareMajor, reader.FirmwareMinor, major, minor))
    return TStatus::UpdateAvailable;
  return TStatus::UpToDate;
}

std::string StatusText(TStatus status) {
  switch (status) {
    case TStatus::UpToDate: return LangText(msgUpToDate);
    case TStatus::UpdateAvailable: return LangText(msgStatusUpdate);
    case TStatus::Dfu: return LangText(msgStatusDfu);
    case TStatus::EscapeRefused: return LangText(msgStatusRefused);
  }
  return "";
}

const char* StatusKey(TStatus status) {
  switch (status) {
    case TStatus::UpToDate: return "up-to-date";
    case TStatus::UpdateAvailable: return "update-available";
    case TStatus::Dfu: return "dfu-mode";
    case TStatus::EscapeRefused: return "escape-refused";
  }
  return "";
}

size_t Columns(const std::string& text) {
  size_t columns = 0;
  for (const char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++columns;
  return columns;
}

std::string JsonTextOrNull(const std::string& text) { return text.empty() ? "null" : JsonString(text); }

// One row of the listing.
struct TRow {
  std::string Reader;   // PC/SC name
  std::string Name;     // the window's name
  bool Dfu = false;
  std::string Firmware;  // boot loader version for a DFU device
  std::string Driver;
  uint16_t VendorId = 0;
  uint16_t ProductId = 0;
  std::string Serial;
  TStatus Status = TStatus::UpToDate;
};

std::vector<TRow> Rows(const TFWTestForm& form, const std::vector<TRefusedReader>& refused) {
  std::vector<TRow> rows;
  for (const std::string& name : form.ListItems()) {
    const TPCSCReader* reader = form.PCSC ? form.PCSC->FindReader(name) : nullptr;
    if (!reader) continue;
    rows.push_back({reader->Name, ShownName(*reader), reader->IsDfu, FirmwareText(*reader), DriverText(*reader),
                    reader->VendorId, reader->ProductId, reader->SerialNumber, StatusOf(form, *reader)});
  }
  for (const TRefusedReader& item : refused) {
    const TPCSCReader* reader = form.PCSC ? form.PCSC->FindReader(item.Name) : nullptr;
    if (!reader) continue;
    rows.push_back({reader->Name, ShownName(*reader), false, "", DriverText(*reader), reader->VendorId,
                    reader->ProductId, reader->SerialNumber, TStatus::EscapeRefused});
  }
  return rows;
}

}  // namespace

std::vector<std::string> ReaderTable(const TFWTestForm& form, const std::vector<TRefusedReader>& refused) {
  const std::vector<TRow> rows = Rows(form, refused);
  std::vector<std::vector<std::string>> cells;
  cells.push_back({LangText(msgColReader), LangText(msgFirmware), LangText(msgDriver), "PID", LangText(msgSerial),
                   LangText(msgColStatus)});
  const std::string unknown = "-";
  for (const TRow& row : rows) {
    std::string firmware = row.Firmware.empty() ? unknown : row.Firmware;
    if (row.Dfu && !row.Firmware.empty()) firmware = LangText(msgBootLoader) + " " + row.Firmware;
    cells.push_back({TerminalText(row.Name), firmware, row.Driver.empty() ? unknown : row.Driver,
                     row.ProductId == 0 ? unknown : IntToHex(row.ProductId, 4),
                     row.Serial.empty() ? unknown : TerminalText(row.Serial), StatusText(row.Status)});
  }
  std::vector<size_t> widths(cells[0].size(), 0);
  for (const auto& line : cells)
    for (size_t c = 0; c < line.size(); ++c) widths[c] = std::max(widths[c], Columns(line[c]));
  std::vector<std::string> lines;
  for (const auto& line : cells) {
    std::string text;
    for (size_t c = 0; c < line.size(); ++c) {
      text += line[c];
      if (c + 1 < line.size()) text += std::string(widths[c] - Columns(line[c]) + 2, ' ');
    }
    lines.push_back(text);
  }
  return lines;
}

std::string ReaderJson(const TFWTestForm& form, const std::vector<TRefusedReader>& refused) {
  std::string carried = "null";
  std::string firmware = "null";
  if (form.Firmware && form.FirmwareUsable) {
    carried = JsonString(FirmwareVersionText(form.Firmware->VersionMajor, form.Firmware->VersionMinor));
    std::string products;
    for (uint16_t id : form.Firmware->ProductIds)
      products += (products.empty() ? "" : ", ") + JsonString(IntToHex(id, 4));
    firmware = "{\"version\": " + carried + ", \"vendorId\": " + JsonString(IntToHex(form.Firmware->VendorId, 4)) +
               ", \"productIds\": [" + products + "]}";
  }
  std::string json = "{\n  \"program\": " + JsonString(kConsoleProgramName) + ",\n  \"version\": " +
                     JsonString(ProgramVersion().substr(1)) + ",\n  \"firmware\": " + firmware +
                     ",\n  \"readers\": [";
  const std::vector<TRow> rows = Rows(form, refused);
  for (size_t i = 0; i < rows.size(); ++i) {
    const TRow& row = rows[i];
    json += i == 0 ? "\n" : ",\n";
    json += "    {\"reader\": " + JsonString(row.Reader) + ", \"name\": " + JsonString(row.Name) +
            ", \"firmware\": " + JsonTextOrNull(row.Dfu ? "" : row.Firmware) +
            ", \"bootloader\": " + JsonTextOrNull(row.Dfu ? row.Firmware : "") +
            ", \"driver\": " + JsonTextOrNull(row.Driver) +
            ", \"vendorId\": " + (row.VendorId ? JsonString(IntToHex(row.VendorId, 4)) : "null") +
            ", \"productId\": " + (row.ProductId ? JsonString(IntToHex(row.ProductId, 4)) : "null") +
            ", \"serial\": " + JsonTextOrNull(row.Serial) + ", \"status\": " + JsonString(StatusKey(row.Status)) +
            ", \"statusText\": " + JsonString(StatusText(row.Status)) + ", \"programFirmware\": " + carried + "}";
  }
  json += rows.empty() ? "]\n}\n" : "\n  ]\n}\n";
  return json;
}

}  // namespace rf
