// The folder of the program's state on POSIX systems (the journal of
// interrupted updates, the inventory): $STATE_DIRECTORY when set (its first
// entry), else /var/lib/reflasher for root, else $XDG_STATE_HOME/reflasher
// (~/.local/state/reflasher); empty when none can be named.
#pragma once
#include <string>

namespace rf {

std::string StateFolder();
// Creates the folder and its missing parents; true when it is a folder now.
// Why not goes to the trace.
bool MakeFolders(const std::string& folder);

}  // namespace rf
