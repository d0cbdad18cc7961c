// The system's event log. Windows: the source "Reflasher" in the Application
// log; the program itself carries the message table (resources/events.mc)
// that the installer registers as the source's EventMessageFile. An
// unregistered source (a copied program) still logs: the viewer then shows
// the inserted strings without the message text. Elsewhere there is no
// system event log of this kind and nothing is written.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace rf {

enum class TEventLevel { Information, Warning, Error };

class IEventLog {
public:
  virtual ~IEventLog() = default;
  // One event: id is the message's number in the table (without the severity
  // bits, which follow the level); strings fill its inserts %1, %2, ... (UTF-8).
  // False when the system did not take it.
  virtual bool Report(TEventLevel level, uint32_t id, const std::vector<std::string>& strings) = 0;
};

// The machine's event log; null where the system has none.
std::unique_ptr<IEventLog> SystemEventLog();

}  // namespace rf
