#include "platform/CommandLine.h"

namespace rf {

std::vector<std::string> CommandLineParameters(int argc, const char* const* argv) {
  std::vector<std::string> params;
  for (int i = 1; i < argc; ++i) params.emplace_back(argv[i] ? argv[i] : "");
  return params;
}

}  // namespace rf
