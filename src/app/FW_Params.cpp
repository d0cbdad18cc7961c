#include "app/FW_Params.h"

namespace rf {
namespace {

struct Option {
  const char* name;
  const char* shortForm;
  bool TParams::*field;
};

constexpr Option kOptions[] = {
    {"silent", "s", &TParams::Silent},
    {"ignoreversion", "iv", &TParams::IgnoreVersion},
    {"ignoredfu", "id", &TParams::IgnoreDFU},
    {"ignoreccid", "ic", &TParams::IgnoreCCID},
    {"warnccid", "wc", &TParams::WarnCCID},
    {"nowait", "nw", &TParams::NoWait},
    {"check", "ck", &TParams::Check},
    {"trace", "tr", &TParams::Trace},
};

// Surrounding double quotes removed.
std::string Unquoted(std::string name) {
  if (!name.empty() && name.front() == '"') name.erase(0, 1);
  if (!name.empty() && name.back() == '"') name.pop_back();
  return name;
}

}  // namespace

bool TParams::IsOptionWord(const std::string& param) {
  const std::string s = AsciiLowerCase(param);
  if (s.size() < 2 || (s[0] != '-' && s[0] != '/')) return false;
  const std::string word = s.substr(1);
  if (word == "report" || word == "rp") return true;
  for (const Option& option : kOptions)
    if (word == option.name || word == option.shortForm) return true;
  return false;
}

std::string AsciiLowerCase(const std::string& text) {
  std::string lower = text;
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

TParams::TParams(const std::vector<std::string>& params, bool foldFileNameCase) { Parse(params, foldFileNameCase); }

TParams::TParams(int argc, const char* const* argv, bool foldFileNameCase) {
  std::vector<std::string> params;
  for (int i = 1; i < argc; ++i) params.emplace_back(argv[i] ? argv[i] : "");
  Parse(params, foldFileNameCase);
}

void TParams::Parse(const std::vector<std::string>& params, bool foldFileNameCase) {
  for (size_t i = 0; i < params.size(); ++i) {
    const std::string& param = params[i];
    const std::string s = AsciiLowerCase(param);
    if (s.empty()) continue;
    if (s[0] == '-' || s[0] == '/') {
      const std::string word = s.substr(1);
      if (word == "report" || word == "rp") {
        // The next parameter is the file, even one that begins with '/',
        // unless it is an option word: "/report /silent" names no file.
        if (i + 1 < params.size() && !IsOptionWord(params[i + 1]))
          ReportFile = Unquoted(params[++i]);
        else
          Error = "/report needs a file name";
        continue;
      }
      for (const Option& option : kOptions)
        if (word == option.name || word == option.shortForm) this->*option.field = true;
      continue;
    }
    if (s.size() > 2 && FileName.empty()) FileName = Unquoted(foldFileNameCase ? s : param);
  }
  // A check lists and decides as the silent batch does.
  if (Check) Silent = true;
}

}  // namespace rf
