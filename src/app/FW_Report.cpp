#include "app/FW_Report.h"

#include <chrono>
#include <cmath>
#include <cstdio>

#include "base/FW_Format.h"
#include "platform/Files.h"

namespace rf {
namespace {

std::string Hex4(uint16_t value) { return JsonString(IntToHex(value, 4)); }

std::string Seconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", std::isfinite(seconds) && seconds > 0 ? seconds : 0.0);
  return text;
}

// One "name": value member, with its comma unless it is the last.
class TObject {
public:
  explicit TObject(std::string indent) : indent_(std::move(indent)) {}
  TObject& Add(const std::string& name, const std::string& value) {
    if (!text_.empty()) text_ += ",\n";
    text_ += indent_ + "  " + JsonString(name) + ": " + value;
    return *this;
  }
  std::string Text() const { return "{\n" + text_ + "\n" + indent_ + "}"; }

private:
  std::string indent_;
  std::string text_;
};

std::string Bool(bool value) { return value ? "true" : "false"; }

}  // namespace

const char* ReportActionText(TReportAction action) {
  switch (action) {
    case TReportAction::Updated: return "updated";
    case TReportAction::Failed: return "failed";
    case TReportAction::UpToDate: return "up-to-date";
    case TReportAction::Skipped: return "skipped";
    case TReportAction::WouldUpdate: return "would-update";
    case TReportAction::None: break;
  }
  return "none";
}

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    const auto b = static_cast<unsigned char>(c);
    const size_t length = Utf8SequenceLength(text, i);
    if (length == 0) {
      // A byte that is no UTF-8 (a device's string): the replacement character.
      out += "\\uFFFD";
      ++i;
      continue;
    }
    if (length > 1) {
      out.append(text, i, length);
      i += length;
      continue;
    }
    ++i;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (b < 0x20 || b == 0x7F) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04X", b);
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

std::string ReportTime(const LocalTime& t) {
  char text[48];
  const int offset = t.utcOffsetMinutes < 0 ? -t.utcOffsetMinutes : t.utcOffsetMinutes;
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02d:%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second, t.millisecond, t.utcOffsetMinutes < 0 ? '-' : '+', offset / 60, offset % 60);
  return text;
}

std::string UtcTime(const LocalTime& t) {
  using namespace std::chrono;
  const sys_days day = year{t.year} / t.month / t.day;
  const sys_seconds local = day + hours{t.hour} + minutes{t.minute} + seconds{t.second};
  const sys_seconds utc = local - minutes{t.utcOffsetMinutes};
  const sys_days utcDay = floor<days>(utc);
  const year_month_day date{utcDay};
  const hh_mm_ss<seconds> time{utc - utcDay};
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return text;
}

TReportDevice& TRunReport::Device(const std::string& name) {
  for (TReportDevice& device : devices_)
    if (device.Name == name) return device;
  devices_.push_back(TReportDevice{});
  devices_.back().Name = name;
  return devices_.back();
}

std::string TRunReport::ToJson() const {
  std::string ids;
  for (const uint16_t id : Firmware.ProductIds) ids += (ids.empty() ? "" : ", ") + Hex4(id);
  const std::string firmware = TObject("  ")
                                   .Add("file", JsonString(Firmware.File))
                                   .Add("source", JsonString(Firmware.Source))
                                   .Add("version", JsonString(Firmware.Version))
                                   .Add("vendorId", Hex4(Firmware.VendorId))
                                   .Add("productIds", "[" + ids + "]")
                                   .Add("usable", Bool(Firmware.Usable))
                                   .Text();
  std::string devices;
  for (const TReportDevice& d : devices_) {
    TObject device("    ");
    device.Add("name", JsonString(d.Name))
        .Add("serialNumber", JsonString(d.SerialNumber))
        .Add("vendorId", Hex4(d.VendorId))
        .Add("productId", Hex4(d.ProductId))
        .Add("driver", JsonString(d.Driver))
        .Add("mode", JsonString(d.Dfu ? "dfu" : "normal"))
        .Add("firmwareBefore", JsonString(d.FirmwareBefore))
        .Add("firmwareAfter", JsonString(d.FirmwareAfter))
        .Add("bootLoader", JsonString(d.BootLoader))
        .Add("interruptedUpdate", Bool(d.InterruptedUpdate))
        .Add("action", JsonString(ReportActionText(d.Action)));
    if (d.Action == TReportAction::Skipped) device.Add("reason", JsonString(d.Reason));
    if (d.Action == TReportAction::Updated || d.Action == TReportAction::Failed) {
      device.Add("resultCode", std::to_string(d.ResultCode)).Add("seconds", Seconds(d.Seconds));
    }
    devices += (devices.empty() ? "\n    " : ",\n    ") + device.Text();
  }
  std::string refused;
  for (const LocalTime& time : Power.SessionEndRefused)
    refused += (refused.empty() ? "" : ", ") + JsonString(ReportTime(time));
  const std::string power = TObject("  ")
                                .Add("battery", JsonString(Power.Battery))
                                .Add("hold", JsonString(Power.Hold))
                                .Add("holdDetail", JsonString(Power.HoldDetail))
                                .Add("sessionEndRefused", "[" + refused + "]")
                                .Text();
  return TObject("")
             .Add("schemaVersion", std::to_string(kReportSchemaVersion))
             .Add("program", JsonString("Reflasher"))
             .Add("version", JsonString(ProgramVersion))
             .Add("mode", JsonString(Mode))
             .Add("start", JsonString(ReportTime(Start)))
             .Add("end", JsonString(ReportTime(End)))
             .Add("exitCode", std::to_string(ExitCode))
             .Add("firmware", firmware)
             .Add("devices", devices.empty() ? "[]" : "[" + devices + "\n  ]")
             .Add("power", power)
             .Text() +
         "\n";
}

bool TRunReport::Write(const std::string& path, std::string& error) const {
  return WriteChosenFile(path, ToJson(), error);
}

}  // namespace rf
