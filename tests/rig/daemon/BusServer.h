// Serves one IFD-handler connection on the bus socket (see BusWire.h).
#pragma once

namespace rig {

class Bus;

void ServeBusConnection(Bus& bus, int fd);

}  // namespace rig
