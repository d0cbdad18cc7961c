#include "platform/PendingStore.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Files.h"
#include "platform/TextBytes.h"
#include "platform/Trace.h"
#include "platform/posix/StateFolder.h"

namespace rf {
namespace {

constexpr char kFileName[] = "pending";
// A journal this long holds no entries of ours.
constexpr size_t kMaxFileSize = 1 << 20;

// Keys and values are written as one line each: tab, line ends, other
// control bytes and '%' are written as %XX (PercentEscape).
std::string Escape(const std::string& text) { return PercentEscape(text, false); }

class TFilePendingStore : public IPendingStore {
public:
  explicit TFilePendingStore(std::string folder) : folder_(std::move(folder)) {}

  bool Read(TStoredEntries& entries) override {
    entries.clear();
    if (folder_.empty()) {
      NoteFailure("read the journal", TextError("no state folder: neither HOME nor XDG_STATE_HOME is set"));
      return false;
    }
    const int fd = ::open(Path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ENOENT) return true;
      const TSysError why = LastSysError();
      NoteFailure("open " + Path(), why);
      return false;
    }
    struct stat st {};
    std::string content;
    TSysError why;
    if (::fstat(fd, &st) != 0)
      why = LastSysError();
    else if (!S_ISREG(st.st_mode) || static_cast<size_t>(st.st_size) > kMaxFileSize)
      why = TextError("not a journal: not a regular file, or too long");
    if (!why.Failed()) {
      char buffer[4096];
      for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) why = LastSysError();
        if (n <= 0) break;
        content.append(buffer, static_cast<size_t>(n));
        if (content.size() > kMaxFileSize) {
          why = TextError("not a journal: too long");
          break;
        }
      }
    }
    ::close(fd);
    if (why.Failed()) {
      NoteFailure("read " + Path(), why);
      return false;
    }
    size_t start = 0;
    while (start < content.size()) {
      size_t end = content.find('\n', start);
      if (end == std::string::npos) end = content.size();
      const std::string line = content.substr(start, end - start);
      const size_t tab = line.find('\t');
      if (tab != std::string::npos && tab > 0) entries.emplace_back(PercentUnescape(line.substr(0, tab)),
                                                                   PercentUnescape(line.substr(tab + 1)));
      start = end + 1;
    }
    return true;
  }

  bool Write(const std::string& key, const std::string& value) override {
    TStoredEntries entries;
    // A journal that cannot be read now (EIO, EACCES, too long) may hold other
    // entries: it is never rewritten with this one alone. Only what is no
    // journal at all (a link, a FIFO) is replaced.
    if (!Read(entries)) {
      struct stat st {};
      if (::lstat(Path().c_str(), &st) != 0 || S_ISREG(st.st_mode)) return false;
      entries.clear();
    }
    bool replaced = false;
    for (auto& entry : entries)
      if (entry.first == key) {
        entry.second = value;
        replaced = true;
      }
    if (!replaced) entries.emplace_back(key, value);
    return Store(entries);
  }

  bool Remove(const std::string& key) override {
    TStoredEntries entries;
    if (!Read(entries)) return false;
    TStoredEntries kept;
    for (const auto& entry : entries)
      if (entry.first != key) kept.push_back(entry);
    if (kept.size() == entries.size()) return true;
    return Store(kept);
  }

private:
  std::string Path() const { return folder_ + "/" + kFileName; }

  bool Store(const TStoredEntries& entries) {
    if (folder_.empty() || !MakeFolders(folder_)) return false;  // MakeFolders says why
    std::string content;
    for (const auto& entry : entries) content += Escape(entry.first) + "\t" + Escape(entry.second) + "\n";
    return WriteDurably(content);
  }

  // A new file beside the journal, on the disk before it takes the name, and
  // the name on the disk before this returns: the reader leaves normal mode
  // right after, and a power cut then must find the entry.
  bool WriteDurably(const std::string& content) {
    std::string side = Path() + ".XXXXXX";
    const int fd = ::mkostemp(side.data(), O_CLOEXEC);
    if (fd < 0) {
      const TSysError why = LastSysError();
      NoteFailure("create " + side, why);
      return false;
    }
    bool ok = ::fchmod(fd, 0644) == 0;
    for (size_t done = 0; ok && done < content.size();) {
      const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
      if (n < 0 && errno == EINTR) continue;
      ok = n > 0;
      if (ok) done += static_cast<size_t>(n);
    }
    ok = ok && ::fsync(fd) == 0;
    TSysError why = ok ? TSysError() : LastSysError();
    ok = ::close(fd) == 0 && ok;
    if (!ok && !why.Failed()) why = LastSysError();
    ok = ok && ::rename(side.c_str(), Path().c_str()) == 0;
    if (!ok) {
      if (!why.Failed()) why = LastSysError();
      ::unlink(side.c_str());
      NoteFailure("write " + Path(), why);
      return false;
    }
    const int folder = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ok = folder >= 0 && ::fsync(folder) == 0;
    if (!ok) {
      const TSysError flushError = LastSysError();
      NoteFailure("flush " + folder_, flushError);
    }
    if (folder >= 0) ::close(folder);
    return ok;
  }

  std::string folder_;
};

}  // namespace

std::unique_ptr<IPendingStore> SystemPendingStore() { return std::make_unique<TFilePendingStore>(StateFolder()); }

}  // namespace rf
