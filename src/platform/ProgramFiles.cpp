#include "platform/ProgramFiles.h"

#include <map>

#include "platform/ProcessHost.h"

namespace rf {
namespace {

struct TBuiltInResource {
  const uint8_t* data = nullptr;
  size_t size = 0;
};

// A function-local table, so registrations from static initialisers of other
// files find it constructed whatever the order of initialisation.
std::map<std::string, TBuiltInResource>& BuiltInResources() {
  static std::map<std::string, TBuiltInResource> table;
  return table;
}

}  // namespace

void RegisterProgramResource(const std::string& name, const uint8_t* data, size_t size) {
  BuiltInResources()[name] = TBuiltInResource{data, size};
}

bool ReadProgramResource(const std::string& name, std::vector<uint8_t>& data) {
  data.clear();
  const auto& table = BuiltInResources();
  const auto found = table.find(name);
  if (found != table.end()) {
    if (found->second.size == 0) return false;
    data.assign(found->second.data, found->second.data + found->second.size);
    return true;
  }
  return LoadProgramResource(name, data);
}

}  // namespace rf
