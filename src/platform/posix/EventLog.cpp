#include "platform/EventLog.h"

namespace rf {

// The outcome is in the log file and the report; systemd's journal gets what
// the service prints.
std::unique_ptr<IEventLog> SystemEventLog() { return nullptr; }

}  // namespace rf
