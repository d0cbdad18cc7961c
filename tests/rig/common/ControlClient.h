// A client of the rig daemon's command socket: one JSON object per line each
// way. Used by the rig command and by the test client library.
#pragma once
#include <string>

#include <nlohmann/json.hpp>

namespace rig {

// Sends one request and returns the daemon's reply. A reply always has "ok";
// when the daemon cannot be reached the result is {"ok": false, "error": ...}.
nlohmann::json ControlRequest(const std::string& socketPath, const nlohmann::json& request,
                              int timeoutMs = 30000);

}  // namespace rig
