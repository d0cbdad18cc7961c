#include "app/console/ConsoleMain.h"

#include <algorithm>

#include "app/FW_Format.h"
#include "app/FW_Language.h"
#include "app/FW_Messages.h"
#include "app/console/ConsoleView.h"
#include "platform/Clock.h"

namespace rf {
namespace {

constexpr uint32_t kListTimerInterval = 500;

std::string VersionOrUnknown(uint32_t major, uint32_t minor) {
  if (major == 0 && minor == 0) return LangText(msgUnknown);
  return "V" + FirmwareVersionText(major, minor);
}

std::string DriverText(const TPCSCReader& reader) {
  if (reader.UsesMsCcid) return "MS CCID";
  if (reader.DriverMajor == 0 && reader.DriverMinor == 0) return LangText(msgUnknown);
  return "V" + DecimalVersionText(reader.DriverMajor, reader.DriverMinor);
}

}  // namespace

void TakeFileOption(TMainEnvironment& environment) {
  std::vector<std::string> kept;
  const std::string option = kFileOption;
  for (const std::string& parameter : environment.Parameters) {
    if (parameter.compare(0, option.size(), option) == 0)
      environment.FirmwareFile = parameter.substr(option.size());
    else
      kept.push_back(parameter);
  }
  environment.Parameters = kept;
}

std::vector<std::string> DescribeEntries(const TFWTestForm& form, int32_t targetMajor, int32_t targetMinor) {
  std::vector<std::string> lines;
  const std::string labels[] = {LangText(msgFirmware) + ":", LangText(msgBootLoader) + ":", LangText(msgDriver) + ":",
                                "PID:", LangText(msgSerial) + ":"};
  size_t width = 0;
  for (const std::string& label : labels) width = std::max(width, label.size());
  const auto line = [&](const std::string& label, const std::string& value) {
    return "  " + label + std::string(width + 1 - label.size(), ' ') + value;
  };

  for (const std::string& name : form.ListItems()) {
    const TPCSCReader* reader = form.PCSC ? form.PCSC->FindReader(name) : nullptr;
    if (!reader) {
      lines.push_back(name);
      continue;
    }
    lines.push_back(reader->DisplayName.empty() ? reader->Name : reader->DisplayName);
    std::string version = VersionOrUnknown(reader->FirmwareMajor, reader->FirmwareMinor);
    const bool upToDate = !reader->IsDfu && !IsOlder(reader->FirmwareMajor, reader->FirmwareMinor,
                                                     static_cast<uint32_t>(targetMajor),
                                                     static_cast<uint32_t>(targetMinor)) &&
                          !form.IsPending(*reader);
    if (upToDate) version += ", " + LangText(msgUpToDate);
    lines.push_back(line(reader->IsDfu ? labels[1] : labels[0], version));
    lines.push_back(line(labels[2], DriverText(*reader)));
    lines.push_back(line(labels[3], reader->ProductId == 0 ? LangText(msgUnknown) : IntToHex(reader->ProductId, 4)));
    lines.push_back(line(labels[4], reader->SerialNumber.empty() ? LangText(msgUnknown) : reader->SerialNumber));
  }
  return lines;
}

int RunConsole(TMainEnvironment environment, std::ostream& out, std::ostream& err) {
  TakeFileOption(environment);
  TConsoleView view(out, err);
  TFWTestForm form(std::move(environment), view);
  if (const std::optional<int> code = form.FormCreate()) return *code;

  if (form.Params->NoWait) {
    // The window's list timer.
    while (!form.RequestedExit()) {
      WaitMs(kListTimerInterval);
      if (view.ListTimer()) form.ReaderListTimerTimer();
    }
    return *form.RequestedExit();
  }

  const TMainTexts texts = form.MainTexts();
  out << texts.Caption << '\n';
  if (form.ListItems().empty()) {
    out << texts.NoDevice << '\n' << texts.VidLine << '\n' << texts.PidLine << '\n';
  } else {
    for (const std::string& text : DescribeEntries(form, view.TargetMajor(), view.TargetMinor())) out << text << '\n';
  }
  out.flush();
  return kExitOK;
}

}  // namespace rf
