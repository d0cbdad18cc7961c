// Files in the temporary folder and whole-file writes. Paths are UTF-8; the
// Windows side converts them to UTF-16 at the call.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/SysError.h"

namespace rf {

// The path delimiter of the platform: '\\' on Windows, '/' elsewhere.
char PathDelimiter();

// The user's temporary folder with a trailing delimiter. Windows: the folder
// GetTempPathW names. POSIX: $TMPDIR when set and not empty, else /tmp.
std::string TempFolder();

// The folder of the program's log, with a trailing delimiter, and whether it
// is there (made when missing). Windows: the temporary folder. POSIX: root
// runs /var/log/reflasher/ (0755), other users $XDG_STATE_HOME/reflasher/
// (~/.local/state/reflasher/ when that is not set); false when it cannot be
// made or is not a folder of the user's, with the reason in `reason` when
// given (folder then names the folder that was tried, when there was one).
bool LogFolder(std::string& folder, TSysError* reason = nullptr);
// Tests only (POSIX): the folder LogFolder gives (empty: the real one).
void UseLogFolderForTests(const std::string& folder);

// The name the temporary-file naming gives number n: "TMP" + five digits + ".tmp".
std::string TempFileName(unsigned number);

// A file created new for writing. Creation never reuses what is already there:
// an existing file, a symbolic link (dangling or not) or any other entry at the
// name makes it fail (O_CREAT|O_EXCL|O_NOFOLLOW, CREATE_NEW). Closes on
// destruction; the file itself stays.
class TNewFile {
public:
  TNewFile() = default;
  ~TNewFile();
  TNewFile(const TNewFile&) = delete;
  TNewFile& operator=(const TNewFile&) = delete;

  // Creates exactly this path.
  bool Create(const std::string& path);
  // Creates the first free name "TMP" + five digits + ".tmp" (00000 upwards)
  // in folder (which ends with a delimiter); false when none can be created.
  bool CreateTemp(const std::string& folder);
  bool Write(const void* data, size_t size);
  // Closes the file; false when the last data could not be written.
  bool Close();

  bool IsOpen() const;
  const std::string& Path() const { return path_; }

private:
  enum class OpenResult { Created, NameTaken, Failed };
  OpenResult OpenNew(const std::string& path);  // per platform

  std::string path_;
  intptr_t handle_ = -1;  // file descriptor or HANDLE
  bool failed_ = false;
};

// A temporary copy of some bytes that cannot outlive the process, however it
// ends: the name "TMP" + five digits + ".tmp", created as TNewFile does.
// Windows: the copy is held by a handle opened with FILE_FLAG_DELETE_ON_CLOSE
// (others may open it sharing reading and deletion), so the system deletes it
// with the process's last handle, also when the process is killed. POSIX: the
// file is held open and ReleaseName removes its name once it has been read.
class TTempCopy {
public:
  TTempCopy() = default;
  ~TTempCopy() { Release(); }
  TTempCopy(const TTempCopy&) = delete;
  TTempCopy& operator=(const TTempCopy&) = delete;

  // Creates the copy in folder (which ends with a delimiter); false, and
  // nothing left behind, when it cannot be made or written.
  bool Create(const std::string& folder, const void* data, size_t size);
  // POSIX: removes the name when it still names this copy. Windows: nothing;
  // the name goes with the handle.
  void ReleaseName();
  // Lets the copy go: it is deleted.
  void Release();

  bool Held() const { return handle_ != -1; }
  const std::string& Path() const { return path_; }

private:
  enum class OpenResult { Created, NameTaken, Failed };
  OpenResult OpenNew(const std::string& path);  // per platform
  bool WriteContent(const void* data, size_t size);  // per platform

  std::string path_;
  intptr_t handle_ = -1;  // file descriptor or HANDLE
};

// Outcome of ReadFileBytes.
enum class TReadStatus {
  Ok,
  Missing,         // nothing at the name
  Unreadable,      // not a regular file, or it cannot be opened or read
  SizeOutOfRange,  // shorter than minSize or longer than maxSize
};

// Reads a whole regular file of minSize to maxSize bytes so that nobody can
// write it while it is read: Windows opens it sharing reading and deletion
// only (a held TTempCopy can be read, a file open for writing cannot). Why a
// file is Unreadable goes to the trace (platform/Trace.h).
TReadStatus ReadFileBytes(const std::string& path, size_t minSize, size_t maxSize, std::vector<uint8_t>& data);

// Creates a new empty temporary file in the temporary folder as TNewFile does
// and returns its path in `path`; false when no file could be created.
bool CreateTempFile(std::string& path);

// Replaces the file at path with data, in one step where the platform allows
// (a new file beside it takes its name), so that the file holds the old or the
// new content whenever the process ends. POSIX: a symbolic link at the name is
// never followed and anything but a regular file is never written, so a name
// in a shared folder cannot be turned against another file. False on any
// failure, with the system's reason in `reason` when given.
bool WriteWholeFile(const std::string& path, const std::string& data, TSysError* reason = nullptr);

// Writes data to a file the user named (a report): a regular file or nothing
// at the name is replaced as WriteWholeFile does; POSIX: a link is followed
// and its target replaced in its own folder (the link stays); a character
// device or a FIFO (/dev/null, /dev/stdout, a pipe) is written in place, never
// replaced; anything else (a folder, a link to nothing) is refused. False,
// with a short reason in error, when nothing was written; a write the system
// refused gives "cannot be written: " and the system's reason
// ("cannot be written: ENOENT (2): No such file or directory").
bool WriteChosenFile(const std::string& path, const std::string& data, std::string& error);
// WriteChosenFile's error for a write the system refused: "cannot be written",
// then ": " and the reason when there is one.
std::string CannotBeWritten(const TSysError& reason);
// Removes the regular file WriteChosenFile would replace (the link's target
// for a link), so that an old file is not taken for a new one when the new
// one cannot be written. Devices and FIFOs are left alone.
void DiscardChosenFile(const std::string& path);

// Whether the folder is root's and nobody else may write it (not a link).
// Windows: false.
bool FolderIsRootOnly(const std::string& folder);

// Replaces a system file (a driver's configuration) with data in one step:
// only in a folder FolderIsRootOnly accepts, and only a regular file. The
// text goes to path + ".reflasher-new", made new (O_CREAT|O_EXCL|O_NOFOLLOW;
// a leftover of a run that was killed is removed first), given the file's
// mode and owner through its descriptor and flushed to the disk; then it takes
// the name, and the folder is flushed. False, with the reason, when the file
// was not replaced. Windows: false.
bool ReplaceSystemFile(const std::string& path, const std::string& data, std::string& error);

// A file written piece by piece, each piece reaching the system at once, so
// that the file is complete at any moment and a process ended at any point
// loses at most the piece being written. Start puts a new file holding the
// first data at the name in one step, as WriteWholeFile does, and keeps it
// open; Append adds to that file. When the name no longer names this file
// (it was removed, renamed or replaced; POSIX compares device and inode,
// Windows the volume serial number and file index), Named() says so and the
// caller starts anew with the whole content. Windows: Start never writes
// over what is at the name in place; WriteWholeFile does where nothing can
// be made beside it, but never through a reparse point or into a file that
// has more than one name. Error() says why the last Start or Append failed;
// the failure goes to the trace too.
class TAppendFile {
public:
  TAppendFile() = default;
  ~TAppendFile() { Close(); }
  TAppendFile(const TAppendFile&) = delete;
  TAppendFile& operator=(const TAppendFile&) = delete;

  bool Start(const std::string& path, const std::string& data);
  bool Append(const std::string& data);
  bool IsOpen() const { return handle_ != -1; }
  bool Named() const;
  // False when the file was not open or the last data could not be written.
  bool Close();
  const TSysError& Error() const { return error_; }

private:
  std::string path_;
  intptr_t handle_ = -1;  // file descriptor or HANDLE
  TSysError error_;
  // Windows: the file's volume serial number and index, taken when it was made.
  [[maybe_unused]] uint32_t volume_ = 0;
  [[maybe_unused]] uint64_t index_ = 0;
};

// Creates a new folder inside parent (which ends with a delimiter) under an
// unpredictable name beginning with "rf", and returns its path with a
// trailing delimiter in `folder`. Only the system and administrators may
// change it or what is made inside it, and that holds from its creation on:
// what runs from there cannot be joined by files of other users, even in a
// folder anyone may write to. Windows: the folder is created and opened in
// one step with a protected DACL (PrivateFolderSddl()), and that handle,
// which shares no deletion, is held until RemoveFolderTree removes it, so
// that the folder cannot be renamed, removed or swapped for a junction
// meanwhile, not even by the same user when the program is not elevated (its
// owner may change the DACL); an existing entry at the name is never used,
// another name is tried. POSIX: mkdtemp (mode 0700). False when no folder
// was made.
bool CreatePrivateFolder(const std::string& parent, std::string& folder);

// The security descriptor CreatePrivateFolder gives on Windows, in SDDL: a
// protected DACL (nothing inherited from the parent) granting full control,
// inherited by files and subfolders, to SYSTEM and BUILTIN\Administrators,
// and nothing to anyone else.
const char* PrivateFolderSddl();

// Removes the folder and everything in it. Links inside (symbolic links,
// junctions) are removed themselves, never followed. Windows: what cannot be
// removed now (a program still running from there) is left to be deleted at
// the next restart (MOVEFILE_DELAY_UNTIL_REBOOT). A folder CreatePrivateFolder
// made and holds is never walked: its known files are removed by the caller
// first, and the folder itself goes through its handle. True when the folder
// is gone.
bool RemoveFolderTree(const std::string& folder);

// A file held open for reading while it is used (a program being started
// from it), so that nobody can change it in that time. Windows: opened
// sharing nothing but reading, without following a reparse point, so it can
// be neither written, renamed nor removed while held. POSIX: held open only.
// Open succeeds only when the file holds exactly `expected` (what was written
// to it), checked through the held handle.
class THeldFile {
public:
  THeldFile() = default;
  ~THeldFile() { Close(); }
  THeldFile(const THeldFile&) = delete;
  THeldFile& operator=(const THeldFile&) = delete;

  bool Open(const std::string& path, const std::vector<uint8_t>& expected);
  void Close();
  bool IsOpen() const { return handle_ != -1; }

private:
  intptr_t handle_ = -1;  // file descriptor or HANDLE
};

bool FileExists(const std::string& path);
// Deletes a file; false when it could not be deleted (or did not exist).
bool RemoveFile(const std::string& path);

}  // namespace rf
