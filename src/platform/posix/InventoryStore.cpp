#include "platform/InventoryStore.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Files.h"
#include "platform/TextBytes.h"
#include "platform/Trace.h"
#include "platform/posix/StateFolder.h"

namespace rf {
namespace {

constexpr char kFileName[] = "inventory.json";
// An inventory this long is not one of ours: it is written anew.
constexpr size_t kMaxFileSize = 4 << 20;
// The file's layout: readers one a line, so that the entries of readers not
// seen in this run are kept as they are.
constexpr int kInventorySchemaVersion = 1;

// A JSON string literal; bytes that are not UTF-8 become U+FFFD.
std::string Json(const std::string& text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    const size_t length = Utf8SequenceLength(text, i);
    if (length == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    if (b == '"' || b == '\\') {
      out += '\\';
      out += static_cast<char>(b);
    } else if (b < 0x20 || b == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", b);
      out += escaped;
    } else {
      out.append(text, i, length);
    }
    i += length;
  }
  return out + "\"";
}

std::string Object(const TInventoryValues& values) {
  std::string text;
  for (const TInventoryValue& value : values)
    text += (text.empty() ? "" : ", ") + Json(value.Name) + ": " +
            (value.IsNumber ? std::to_string(value.Number) : Json(value.Text));
  return "{" + text + "}";
}

// The reader lines of an inventory this program wrote: "    KEY: {...}".
struct TLine {
  std::string Key;  // the key's literal
  std::string Text;  // without a trailing comma
};

std::vector<TLine> ReaderLines(const std::string& content) {
  std::vector<TLine> lines;
  size_t start = 0;
  while (start < content.size()) {
    size_t end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    std::string line = content.substr(start, end - start);
    start = end + 1;
    if (line.compare(0, 5, "    \"") != 0) continue;
    size_t quote = 5;
    while (quote < line.size() && line[quote] != '"') quote += line[quote] == '\\' ? 2 : 1;
    if (quote >= line.size() || line.compare(quote + 1, 3, ": {") != 0) continue;
    if (!line.empty() && line.back() == ',') line.pop_back();
    if (line.empty() || line.back() != '}') continue;
    lines.push_back({line.substr(4, quote - 3), line});
  }
  return lines;
}

std::string ReadSmallFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::string();
  std::string content;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<size_t>(st.st_size) <= kMaxFileSize) {
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || content.size() + static_cast<size_t>(n) > kMaxFileSize) break;
      content.append(buffer, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  return content;
}

class TFileInventoryStore : public IInventoryStore {
public:
  explicit TFileInventoryStore(std::string folder) : folder_(std::move(folder)) {}

  bool Write(const TInventory& inventory) override {
    if (folder_.empty()) {
      NoteFailure("write the inventory", TextError("no state folder: neither HOME nor XDG_STATE_HOME is set"));
      return false;
    }
    if (!MakeFolders(folder_)) return false;  // MakeFolders says why
    const std::string path = folder_ + "/" + kFileName;
    std::vector<TLine> lines = ReaderLines(ReadSmallFile(path));
    for (const TInventoryReader& reader : inventory.Readers) {
      const TLine line{Json(reader.Key), "    " + Json(reader.Key) + ": " + Object(reader.Values)};
      bool replaced = false;
      for (TLine& old : lines)
        if (old.Key == line.Key) {
          old = line;
          replaced = true;
        }
      if (!replaced) lines.push_back(line);
    }
    std::string readers;
    for (const TLine& line : lines) readers += (readers.empty() ? "\n" : ",\n") + line.Text;
    const std::string content = "{\n  \"schemaVersion\": " + std::to_string(kInventorySchemaVersion) +
                                ",\n  \"program\": " + Object(inventory.Program) + ",\n  \"readers\": {" + readers +
                                (readers.empty() ? "}\n}\n" : "\n  }\n}\n");
    return WriteWholeFile(path, content);
  }

private:
  std::string folder_;
};

}  // namespace

std::unique_ptr<IInventoryStore> SystemInventoryStore() {
  return std::make_unique<TFileInventoryStore>(StateFolder());
}

}  // namespace rf
