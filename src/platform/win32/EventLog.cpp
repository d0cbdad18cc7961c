#include "platform/EventLog.h"

#include <windows.h>

#include "platform/win32/WinText.h"

namespace rf {
namespace {

constexpr wchar_t kSourceName[] = L"Reflasher";

class TWinEventLog : public IEventLog {
public:
  TWinEventLog() : source_(RegisterEventSourceW(nullptr, kSourceName)) {}
  ~TWinEventLog() override {
    if (source_) DeregisterEventSource(source_);
  }
  TWinEventLog(const TWinEventLog&) = delete;
  TWinEventLog& operator=(const TWinEventLog&) = delete;

  bool Report(TEventLevel level, uint32_t id, const std::vector<std::string>& strings) override {
    if (!source_) return false;
    // The message table's ids carry the severity in their top two bits.
    WORD type = EVENTLOG_INFORMATION_TYPE;
    DWORD severity = 1;
    if (level == TEventLevel::Warning) {
      type = EVENTLOG_WARNING_TYPE;
      severity = 2;
    } else if (level == TEventLevel::Error) {
      type = EVENTLOG_ERROR_TYPE;
      severity = 3;
    }
    std::vector<std::wstring> wide;
    for (const std::string& text : strings) wide.push_back(Utf8ToWide(text));
    std::vector<LPCWSTR> inserts;
    for (const std::wstring& text : wide) inserts.push_back(text.c_str());
    return ReportEventW(source_, type, 0, (severity << 30) | (id & 0xFFFF), nullptr, static_cast<WORD>(inserts.size()),
                        0, inserts.empty() ? nullptr : inserts.data(), nullptr) != FALSE;
  }

private:
  HANDLE source_;
};

}  // namespace

std::unique_ptr<IEventLog> SystemEventLog() { return std::make_unique<TWinEventLog>(); }

}  // namespace rf
